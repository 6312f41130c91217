#include "runtime/file_read_ring.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr unsigned RING_ENTRIES = 256;
static_assert(FileReadRing::MOST_AT_ONCE * 3 <= RING_ENTRIES);

enum Step : std::uint64_t { OPEN = 0, READ = 1, CLOSE = 2 };

int ring_setup(unsigned entries, io_uring_params* params) {
  return static_cast<int>(::syscall(__NR_io_uring_setup, entries, params));
}

int ring_enter(int fd, unsigned submit, unsigned complete, unsigned flags) {
  return static_cast<int>(
      ::syscall(__NR_io_uring_enter, fd, submit, complete, flags, nullptr, std::size_t{0}));
}

int ring_register(int fd, unsigned opcode, const void* argument, unsigned count) {
  return static_cast<int>(::syscall(__NR_io_uring_register, fd, opcode, argument, count));
}

template <class T>
T* at(void* base, std::uint32_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

unsigned load_acquire(unsigned* value) {
  return std::atomic_ref<unsigned>(*value).load(std::memory_order_acquire);
}

void store_release(unsigned* value, unsigned stored) {
  std::atomic_ref<unsigned>(*value).store(stored, std::memory_order_release);
}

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

FileReadRing::~FileReadRing() {
  if (m_entries != nullptr) ::munmap(m_entries, m_entries_size);
  if (m_rings != nullptr) ::munmap(m_rings, m_rings_size);
  if (m_fd >= 0) ::close(m_fd);
}

bool FileReadRing::open_ring() {
  io_uring_params params{};
  // Completions are gathered only when this thread asks for them: no interruptions.
  params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
  m_fd = ring_setup(RING_ENTRIES, &params);
  if (m_fd < 0 && errno == EINVAL) {
    params = io_uring_params{};
    m_fd = ring_setup(RING_ENTRIES, &params);
  }
  if (m_fd < 0) return false;
  if ((params.features & IORING_FEAT_SINGLE_MMAP) == 0 ||
      (params.features & IORING_FEAT_NODROP) == 0) {
    return false;
  }

  m_rings_size =
      std::max<std::size_t>(params.sq_off.array + params.sq_entries * sizeof(unsigned),
                            params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
  void* rings = ::mmap(nullptr, m_rings_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                       m_fd, IORING_OFF_SQ_RING);
  if (rings == MAP_FAILED) return false;
  m_rings = rings;
  m_entries_size = params.sq_entries * sizeof(io_uring_sqe);
  void* entries = ::mmap(nullptr, m_entries_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                         m_fd, IORING_OFF_SQES);
  if (entries == MAP_FAILED) return false;
  m_entries = entries;

  m_sq_head = at<unsigned>(m_rings, params.sq_off.head);
  m_sq_tail = at<unsigned>(m_rings, params.sq_off.tail);
  m_sq_mask = *at<unsigned>(m_rings, params.sq_off.ring_mask);
  m_sq_array = at<unsigned>(m_rings, params.sq_off.array);
  m_cq_head = at<unsigned>(m_rings, params.cq_off.head);
  m_cq_tail = at<unsigned>(m_rings, params.cq_off.tail);
  m_cq_mask = *at<unsigned>(m_rings, params.cq_off.ring_mask);
  m_completions = at<void>(m_rings, params.cq_off.cqes);

  // The ring's own table of open files, one place per file of a submission.
  std::vector<int> places(MOST_AT_ONCE, -1);
  m_usable = ring_register(m_fd, IORING_REGISTER_FILES, places.data(),
                           static_cast<unsigned>(places.size())) == 0;
  return m_usable;
}

bool FileReadRing::read_all(int folder_fd, std::span<Read> reads) {
  if (!m_usable || reads.size() > MOST_AT_ONCE) return false;
  if (reads.empty()) return true;
  auto* entries = static_cast<io_uring_sqe*>(m_entries);
  unsigned tail = *m_sq_tail;
  auto next_entry = [&]() -> io_uring_sqe& {
    unsigned index = tail & m_sq_mask;
    m_sq_array[index] = index;
    ++tail;
    auto& entry = entries[index];
    std::memset(&entry, 0, sizeof entry);
    return entry;
  };
  for (std::size_t i = 0; i < reads.size(); ++i) {
    reads[i].result = -ECANCELED;
    const auto place = static_cast<unsigned>(i);
    // Opened into the ring's table, then read, then closed whatever the read gave; a failed
    // opening cancels the other two.
    auto& open = next_entry();
    open.opcode = IORING_OP_OPENAT;
    open.fd = folder_fd;
    open.addr = reinterpret_cast<std::uint64_t>(reads[i].name);
    open.open_flags = O_RDONLY | O_NONBLOCK;
    open.file_index = place + 1;
    open.flags = IOSQE_IO_LINK;
    open.user_data = (i << 2) | OPEN;

    auto& read = next_entry();
    read.opcode = IORING_OP_READ;
    read.fd = static_cast<int>(place);
    read.addr = reinterpret_cast<std::uint64_t>(reads[i].buffer);
    read.len = static_cast<unsigned>(reads[i].capacity);
    read.off = 0;
    read.flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    read.user_data = (i << 2) | READ;

    auto& close = next_entry();
    close.opcode = IORING_OP_CLOSE;
    close.file_index = place + 1;
    close.user_data = (i << 2) | CLOSE;
  }
  const auto submitted = static_cast<unsigned>(reads.size() * 3);
  store_release(m_sq_tail, tail);

  // A ring given up stays open until the thread ends: a read it might still be doing
  // should not land in memory that has moved on to other work.
  auto give_up = [&] {
    m_usable = false;
    return false;
  };
  auto* completions = static_cast<io_uring_cqe*>(m_completions);
  unsigned seen = 0;
  bool unexpected = false;
  while (seen < submitted) {
    // What the kernel has not yet taken is submitted again; it takes all at once unless it
    // lacks memory, and then the ring is given up.
    unsigned untaken = tail - load_acquire(m_sq_head);
    int entered = ring_enter(m_fd, untaken, submitted - seen, IORING_ENTER_GETEVENTS);
    if (entered < 0 && errno != EINTR) return give_up();
    unsigned head = *m_cq_head;
    unsigned before = seen;
    for (unsigned end = load_acquire(m_cq_tail); head != end; ++head, ++seen) {
      const auto& completion = completions[head & m_cq_mask];
      auto index = static_cast<std::size_t>(completion.user_data >> 2);
      auto step = completion.user_data & 3;
      if (index >= reads.size()) {
        unexpected = true;
        continue;
      }
      if (step == OPEN && completion.res < 0) {
        reads[index].result = completion.res;
        // Refused as a request, not for the file: this kernel cannot open into the ring.
        if (completion.res == -EINVAL) unexpected = true;
      } else if (step == READ && completion.res != -ECANCELED) {
        reads[index].result = completion.res;
      }
    }
    store_release(m_cq_head, head);
    if (entered >= 0 && seen == before && untaken > 0 &&
        tail - load_acquire(m_sq_head) == untaken) {
      return give_up();
    }
  }
  if (unexpected) return give_up();
  return true;
}
