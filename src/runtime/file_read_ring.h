#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct io_uring;

// The kernel's submission ring (io_uring, through liburing) for reading files. On a virtual
// machine every system call costs several microseconds, and a process's threads that open
// and close files at once queue for its table of descriptors: many small files opened into
// the ring's own table and read and closed there with one system call for all spare both.
// Reads of one large file handed to the ring go ahead in the kernel's own workers while the
// caller digests what has arrived. Each thread has a ring of its own; where the kernel offers
// none (an old kernel, or one that refuses it to this process), there is none to have and
// callers read as usual.
class FileReadRing {
 public:
  struct Read {
    // The file's path below the folder. It is opened without waiting, should it be a pipe.
    const char* name = nullptr;
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    // Bytes read from the file's start (at most `capacity`), or a negated error number of
    // the opening or the reading.
    ssize_t result = 0;
  };

  // Files read by one submission at most.
  static constexpr std::size_t MOST_AT_ONCE = 64;
  // Pieces of one file under way at once at most.
  static constexpr std::size_t MOST_PIECES = 8;

  // This thread's ring, made when first asked for; null where the kernel offers none.
  static FileReadRing* for_this_thread();

  ~FileReadRing();
  FileReadRing(const FileReadRing&) = delete;
  FileReadRing& operator=(const FileReadRing&) = delete;

  // Reads every file of `reads` (at most MOST_AT_ONCE) from its start, each into its own
  // buffer, and sets its result. False when the ring itself failed; the results are then
  // not to be trusted.
  bool read_all(int folder_fd, std::span<Read> reads);

  // Starts reading `length` bytes at `offset` of the open file `fd` into `buffer`, known by
  // `tag`; at most MOST_PIECES at once. False when the ring cannot take it.
  bool start_piece(int fd, unsigned char* buffer, std::size_t length, std::uint64_t offset,
                   std::uint64_t tag);
  struct Piece {
    std::uint64_t tag = 0;
    // Bytes read, or a negated error number.
    ssize_t result = 0;
  };
  // Waits for the next started piece to end, in any order; nothing when the ring failed, and
  // the ring is then given up.
  std::optional<Piece> next_piece();
  // Pieces started and not yet waited for.
  std::size_t pieces_under_way() const { return m_pieces; }

 private:
  FileReadRing();
  bool open_ring();
  bool give_up();

  std::unique_ptr<io_uring> m_ring;
  bool m_open = false;
  bool m_usable = false;
  std::size_t m_pieces = 0;
};
