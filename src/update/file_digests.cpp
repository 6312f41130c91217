// How the digests are taken fast: small files are read a batch at a time through the
// thread's submission ring (opened, read and closed with one system call for all), a large
// file's pieces are read ahead by the kernel's workers while this thread digests what has
// arrived, and the large files go first, largest first, so that no core is left with a
// long digest once the others are done. Every buffer is kept per thread, and starts where the
// kernel copies into it at full speed: memory fresh from the system costs a fault per page
// and, when it is returned, a flush of every core's address translations, which on a virtual
// machine cost more than reading into it.
#include "update/file_digests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "runtime/errno_text.h"
#include "runtime/file_read_ring.h"
#include "runtime/memory_areas.h"
#include "runtime/unique_fd.h"
#include "update/sha256_stream.h"
#include "update/worker_pool.h"

namespace {

// Reads in turn go through a buffer of this size: large enough that the system calls cost
// little next to the digest (a read per 170 microseconds of hashing), small enough to cost
// little when first touched.
constexpr std::size_t READ_BUFFER_SIZE = 256 << 10;

// From this size on, a file's pieces are read ahead while it is digested.
constexpr std::uint64_t READ_AHEAD_FILE_SIZE = 32 << 20;
constexpr std::size_t AHEAD_PIECE = 1 << 20;
constexpr std::size_t AHEAD_PIECES = 4;
static_assert(AHEAD_PIECES <= FileReadRing::MOST_PIECES);

// Files smaller than this are read with the others of their batch, into one area.
constexpr std::uint64_t BATCH_READ_FILE_SIZE = 256 << 10;
constexpr std::size_t BATCH_READ_AREA = 2 << 20;
static_assert(BATCH_READ_FILE_SIZE < BATCH_READ_AREA);
// Each file of a batch starts on a cache line, where the kernel's copy into it runs at full
// speed (see `page_area`).
constexpr std::size_t BATCH_FILE_ALIGNMENT = 64;

unsigned char* read_buffer() {
  static thread_local MemoryArea buffer = page_area(READ_BUFFER_SIZE);
  return buffer.get();
}

// Put in place all at once when made (see `page_area`): page by page, first use would cost
// more than the reads. Not in huge pages: the file check makes it while it looks files up,
// ahead of the large files' digests, and a huge page can keep a thread waiting several
// milliseconds while the system frees one.
unsigned char* batch_area() {
  static thread_local MemoryArea area = page_area(BATCH_READ_AREA);
  return area.get();
}

FileDigestError read_error(int error) {
  return FileDigestError{DigestFailure::Read, errno_text(error)};
}

// Reads the open file from its current position. A regular file's reading stops once
// `known_size` bytes have been read, without a last read to find its end; a size of 0 may
// be a file the system generates, whose size its metadata does not tell, and is read to its
// end.
DigestOutcome digest_in_turn(int fd, std::uint64_t known_size) {
  unsigned char* buffer = read_buffer();
  if (buffer == nullptr) return read_error(ENOMEM);
  Sha256Stream digest;
  std::uint64_t size = 0;
  while (known_size == 0 || size < known_size) {
    // A failed read is final, whatever its kind: the caller treats the file as unreadable.
    ssize_t count = ::read(fd, buffer, READ_BUFFER_SIZE);
    if (count < 0) return read_error(errno);
    if (count == 0) break;
    digest.update(buffer, static_cast<std::size_t>(count));
    size += static_cast<std::uint64_t>(count);
  }
  return FileDigest{digest.finish_hex(), size};
}

// Pieces at their own offsets go to the ring a few at a time; this thread digests each in
// order as it arrives and hands the ring the next. A piece that comes back short ends the
// file there (it shrank); where the ring takes nothing, this thread reads the piece itself.
DigestOutcome digest_with_read_ahead(int fd, std::uint64_t size) {
  FileReadRing* ring = FileReadRing::for_this_thread();
  // Made for the file and dropped with it: a few files this large are worth their own
  // area, which every thread keeping one would not be.
  MemoryArea held = huge_page_area(AHEAD_PIECES * AHEAD_PIECE);
  unsigned char* area = held.get();
  if (ring == nullptr || area == nullptr) return digest_in_turn(fd, size);
  // The kernel's worker that copies the pieces needs a core of its own: without one, on a
  // busy pool, the digest of the largest file, which bounds the whole run, waits for it.
  worker_pool::HelperThread helper;

  const std::uint64_t pieces = (size + AHEAD_PIECE - 1) / AHEAD_PIECE;
  std::array<std::optional<ssize_t>, AHEAD_PIECES> arrived;
  std::uint64_t started = 0, digested = 0;
  auto slot_of = [&](std::uint64_t piece) {
    return static_cast<std::size_t>(piece % AHEAD_PIECES);
  };
  auto length_of = [&](std::uint64_t piece) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(AHEAD_PIECE, size - piece * AHEAD_PIECE));
  };
  auto start_more = [&] {
    while (started < pieces && started - digested < AHEAD_PIECES &&
           ring->start_piece(fd, area + slot_of(started) * AHEAD_PIECE, length_of(started),
                             started * AHEAD_PIECE, started)) {
      ++started;
    }
  };

  Sha256Stream digest;
  std::uint64_t read = 0;
  std::optional<FileDigestError> failure;
  bool ring_failed = false;
  start_more();
  while (digested < pieces) {
    auto& slot = arrived[slot_of(digested)];
    if (digested == started) {
      // The ring took nothing more: read this piece here.
      slot = ::pread(fd, area + slot_of(digested) * AHEAD_PIECE, length_of(digested),
                     static_cast<off_t>(digested * AHEAD_PIECE));
      if (*slot < 0) slot = -errno;
      ++started;
    }
    while (!slot) {
      auto piece = ring->next_piece();
      if (!piece) {
        ring_failed = true;
        break;
      }
      arrived[slot_of(piece->tag)] = piece->result;
    }
    if (ring_failed) break;
    ssize_t count = *slot;
    slot.reset();
    if (count < 0) {
      failure = read_error(static_cast<int>(-count));
      break;
    }
    digest.update(area + slot_of(digested) * AHEAD_PIECE, static_cast<std::size_t>(count));
    read += static_cast<std::uint64_t>(count);
    if (static_cast<std::size_t>(count) < length_of(digested)) break;
    ++digested;
    start_more();
  }
  // Nothing may still be on its way into the area when it is freed.
  while (!ring_failed && ring->pieces_under_way() > 0) {
    if (!ring->next_piece()) ring_failed = true;
  }
  if (ring_failed) {
    // A ring that broke under way may still write into the area: it is left to the kernel.
    if (ring->pieces_under_way() > 0) (void)held.release();
    // The ring broke under way: read the whole file again, in turn.
    if (::lseek(fd, 0, SEEK_SET) != 0) return read_error(errno);
    return digest_in_turn(fd, size);
  }
  if (failure) return *failure;
  return FileDigest{digest.finish_hex(), read};
}

// Only a regular file is read; a folder is refused as its read would refuse it.
DigestOutcome digest_open_file(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return read_error(errno);
  if (S_ISDIR(info.st_mode)) return read_error(EISDIR);
  if (!S_ISREG(info.st_mode)) {
    return FileDigestError{DigestFailure::NotAFile, "Not a regular file"};
  }
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (size >= READ_AHEAD_FILE_SIZE) return digest_with_read_ahead(fd, size);
  return digest_in_turn(fd, size);
}

DigestOutcome digest_below(int folder_fd, const char* path) {
  // Opened without waiting, should it be a pipe, and never as a controlling terminal.
  UniqueFd file(::openat(folder_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return FileDigestError{DigestFailure::Open, errno_text(errno)};
  return digest_open_file(file.get());
}

// The small files `numbers` of `files`, read together where the ring allows, into `outcomes`
// (one for each number). A file that the ring could not read, or that no longer has the size
// it was listed with, is read on its own, so that the outcome is always what reading it alone
// gives.
void digest_batch(int folder_fd, std::span<const FileToDigest> files,
                  std::span<const std::size_t> numbers, std::span<DigestOutcome> outcomes) {
  FileReadRing* ring = FileReadRing::for_this_thread();
  unsigned char* area = batch_area();
  std::vector<FileReadRing::Read> reads;
  reads.reserve(FileReadRing::MOST_AT_ONCE);
  for (std::size_t first = 0; first < numbers.size();) {
    // As many as the area and one submission hold. One more byte than the size is asked
    // for, to see a file that has grown since.
    std::size_t used = 0, end = first;
    reads.clear();
    for (; end < numbers.size() && reads.size() < FileReadRing::MOST_AT_ONCE; ++end) {
      const auto& file = files[numbers[end]];
      auto capacity = static_cast<std::size_t>(file.size) + 1;
      if (used + capacity > BATCH_READ_AREA) break;
      reads.push_back(FileReadRing::Read{file.path, area + used, capacity, 0});
      used += (capacity + BATCH_FILE_ALIGNMENT - 1) & ~(BATCH_FILE_ALIGNMENT - 1);
    }
    bool read = ring != nullptr && area != nullptr && ring->read_all(folder_fd, reads);
    for (std::size_t i = first; i < end; ++i) {
      const auto& file = files[numbers[i]];
      const auto& result = reads[i - first];
      if (!read || result.result != static_cast<ssize_t>(file.size)) {
        outcomes[i] = digest_below(folder_fd, file.path);
        continue;
      }
      Sha256Stream digest;
      digest.update(result.buffer, file.size);
      outcomes[i] = FileDigest{digest.finish_hex(), file.size};
    }
    first = end;
  }
}

// Small files are read a batch at a time; an empty file is read on its own, since only its
// metadata tells a pipe that reads as empty from an empty file.
bool read_in_batches(const FileToDigest& file) {
  return file.size > 0 && file.size < BATCH_READ_FILE_SIZE;
}

// Kept per thread for the next batch.
std::vector<DigestOutcome>& outcomes_for(std::size_t count) {
  static thread_local std::vector<DigestOutcome> outcomes;
  outcomes.resize(count);
  return outcomes;
}

// A share of the work: one file, or a batch of small ones.
struct Share {
  std::size_t first = 0;  // into the order of reading
  std::size_t count = 0;
  bool batch = false;
};

}  // namespace

DigestOutcome digest_file(const std::filesystem::path& path) {
  return digest_below(AT_FDCWD, path.c_str());
}

Result<void> digest_files(const std::filesystem::path& folder, std::span<const FileToDigest> files,
                          const DigestsDone& done) {
  UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // The large files first, largest first; the small ones after them in their own order, a
  // batch at a time.
  auto small = [&](std::size_t i) { return read_in_batches(files[i]); };
  LargeArray<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !small(i); });
  const auto alone =
      static_cast<std::size_t>(std::find_if(order.begin(), order.end(), small) - order.begin());
  std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(alone),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });

  LargeArray<Share> shares;
  for (std::size_t i = 0; i < alone; ++i) shares.push_back(Share{i, 1, false});
  // Batches small enough that the cores share the last of them evenly.
  const std::size_t per_core = (files.size() - alone) / (worker_pool::concurrency() * 8);
  const std::size_t batch = std::clamp<std::size_t>(per_core, 1, FileReadRing::MOST_AT_ONCE);
  for (std::size_t i = alone; i < files.size(); i += batch) {
    shares.push_back(Share{i, std::min(batch, files.size() - i), true});
  }

  std::size_t next = 0;
  return worker_pool::for_each_item<std::size_t>(
      [&]() -> std::optional<std::size_t> {
        if (next == shares.size()) return std::nullopt;
        return next++;
      },
      [&](std::size_t& index) -> Result<void> {
        const Share& share = shares[index];
        std::span<const std::size_t> numbers(order.data() + share.first, share.count);
        auto& outcomes = outcomes_for(share.count);
        if (share.batch) {
          digest_batch(folder_fd.get(), files, numbers, outcomes);
        } else {
          outcomes[0] = digest_below(folder_fd.get(), files[numbers[0]].path);
        }
        return done(numbers, outcomes);
      });
}

Result<void> digest_small_files_here(int folder_fd, std::span<const FileToDigest> files,
                                     const DigestsDone& done) {
  static thread_local std::vector<std::size_t> numbers;
  numbers.clear();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (read_in_batches(files[i])) numbers.push_back(i);
  }
  if (numbers.empty()) return ok();
  auto& outcomes = outcomes_for(numbers.size());
  digest_batch(folder_fd, files, numbers, outcomes);
  return done(numbers, outcomes);
}
