#include "runtime/file_read_ring.h"

#include <fcntl.h>
#include <liburing.h>

#include <cerrno>

namespace {

constexpr unsigned RING_ENTRIES = 256;
static_assert(FileReadRing::MOST_AT_ONCE * 3 <= RING_ENTRIES);

enum Step : std::uint64_t { OPEN = 0, READ = 1, CLOSE = 2 };

}  // namespace

FileReadRing* FileReadRing::for_this_thread() {
  struct Held {
    std::unique_ptr<FileReadRing> ring;
    bool tried = false;
  };
  static thread_local Held held;
  if (!held.tried) {
    held.tried = true;
    std::unique_ptr<FileReadRing> ring(new FileReadRing());
    if (ring->open_ring()) held.ring = std::move(ring);
  }
  // A ring that failed once is given up for this thread.
  return held.ring && held.ring->m_usable ? held.ring.get() : nullptr;
}

FileReadRing::FileReadRing() : m_ring(std::make_unique<io_uring>()) {}

FileReadRing::~FileReadRing() {
  if (m_open) io_uring_queue_exit(m_ring.get());
}

bool FileReadRing::open_ring() {
  // Completions are gathered only when this thread asks for them: no interruptions.
  int made = io_uring_queue_init(RING_ENTRIES, m_ring.get(),
                                 IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN);
  if (made == -EINVAL) made = io_uring_queue_init(RING_ENTRIES, m_ring.get(), 0);
  if (made < 0) return false;
  m_open = true;
  if ((m_ring->features & IORING_FEAT_NODROP) == 0) return false;
  // The ring's own table of open files, one place per file of a submission.
  m_usable = io_uring_register_files_sparse(m_ring.get(), MOST_AT_ONCE) == 0;
  return m_usable;
}

bool FileReadRing::give_up() {
  // A ring given up stays open until the thread ends: a read it might still be doing
  // should not land in memory that has moved on to other work.
  m_usable = false;
  return false;
}

bool FileReadRing::read_all(int folder_fd, std::span<Read> reads) {
  if (!m_usable || reads.size() > MOST_AT_ONCE || m_pieces > 0) return false;
  if (reads.empty()) return true;
  io_uring* ring = m_ring.get();
  for (std::size_t i = 0; i < reads.size(); ++i) {
    reads[i].result = -ECANCELED;
    const auto place = static_cast<unsigned>(i);
    // Opened into the ring's table, then read, then closed whatever the read gave; a failed
    // opening cancels the other two.
    io_uring_sqe* open = io_uring_get_sqe(ring);
    io_uring_sqe* read = io_uring_get_sqe(ring);
    io_uring_sqe* close = io_uring_get_sqe(ring);
    if (open == nullptr || read == nullptr || close == nullptr) return give_up();
    io_uring_prep_openat_direct(open, folder_fd, reads[i].name, O_RDONLY | O_NONBLOCK, 0, place);
    open->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(open, (i << 2) | OPEN);
    io_uring_prep_read(read, static_cast<int>(place), reads[i].buffer,
                       static_cast<unsigned>(reads[i].capacity), 0);
    read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(read, (i << 2) | READ);
    io_uring_prep_close_direct(close, place);
    io_uring_sqe_set_data64(close, (i << 2) | CLOSE);
  }
  const auto submitted = static_cast<unsigned>(reads.size() * 3);
  bool unexpected = false;
  unsigned seen = 0;
  while (seen < submitted) {
    int entered = io_uring_submit_and_wait(ring, submitted - seen);
    if (entered < 0 && entered != -EINTR) return give_up();
    io_uring_cqe* completion = nullptr;
    unsigned head = 0, count = 0;
    io_uring_for_each_cqe(ring, head, completion) {
      ++count;
      auto index = static_cast<std::size_t>(completion->user_data >> 2);
      auto step = completion->user_data & 3;
      if (index >= reads.size()) {
        unexpected = true;
        continue;
      }
      if (step == OPEN && completion->res < 0) {
        reads[index].result = completion->res;
        // Refused as a request, not for the file: this kernel cannot open into the ring.
        if (completion->res == -EINVAL) unexpected = true;
      } else if (step == READ && completion->res != -ECANCELED) {
        reads[index].result = completion->res;
      }
    }
    io_uring_cq_advance(ring, count);
    seen += count;
  }
  if (unexpected) return give_up();
  return true;
}

bool FileReadRing::start_piece(int fd, unsigned char* buffer, std::size_t length,
                               std::uint64_t offset, std::uint64_t tag) {
  if (!m_usable || m_pieces >= MOST_PIECES) return false;
  io_uring_sqe* read = io_uring_get_sqe(m_ring.get());
  if (read == nullptr) return false;
  io_uring_prep_read(read, fd, buffer, static_cast<unsigned>(length), offset);
  // Handed to the kernel's workers: read at once, a piece in the page cache would be copied
  // by this thread while it submits, and nothing would go ahead of the digest.
  read->flags |= IOSQE_ASYNC;
  io_uring_sqe_set_data64(read, tag);
  if (io_uring_submit(m_ring.get()) != 1) {
    give_up();
    return false;
  }
  ++m_pieces;
  return true;
}

std::optional<FileReadRing::Piece> FileReadRing::next_piece() {
  if (m_pieces == 0) return std::nullopt;
  io_uring_cqe* completion = nullptr;
  int waited;
  do {
    waited = io_uring_wait_cqe(m_ring.get(), &completion);
  } while (waited == -EINTR);
  if (waited < 0) {
    give_up();
    return std::nullopt;
  }
  Piece piece{completion->user_data, completion->res};
  io_uring_cqe_seen(m_ring.get(), completion);
  --m_pieces;
  return piece;
}
