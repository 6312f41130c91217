#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>

// Opens, reads and closes many small files below one folder with one system call for all,
// through the kernel's submission ring (io_uring). On a virtual machine every system call
// costs several microseconds, and a process's threads that open and close files at once
// queue for its table of descriptors; files opened into the ring's own table and read and
// closed there spare both, which made examining 100 000 small files a third faster here.
// Each thread has a ring of its own; where the kernel offers none (an old kernel, or one
// that refuses it to this process), there is none to have and callers read as usual.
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

  // This thread's ring, made when first asked for; null where the kernel offers none.
  static FileReadRing* for_this_thread();

  ~FileReadRing();
  FileReadRing(const FileReadRing&) = delete;
  FileReadRing& operator=(const FileReadRing&) = delete;

  // Reads every file of `reads` (at most MOST_AT_ONCE) from its start, each into its own
  // buffer, and sets its result. False when the ring itself failed; the results are then
  // not to be trusted.
  bool read_all(int folder_fd, std::span<Read> reads);

 private:
  FileReadRing() = default;
  bool open_ring();

  int m_fd = -1;
  bool m_usable = false;
  void* m_rings = nullptr;
  std::size_t m_rings_size = 0;
  void* m_entries = nullptr;
  std::size_t m_entries_size = 0;
  unsigned* m_sq_head = nullptr;
  unsigned* m_sq_tail = nullptr;
  unsigned m_sq_mask = 0;
  unsigned* m_sq_array = nullptr;
  unsigned* m_cq_head = nullptr;
  unsigned* m_cq_tail = nullptr;
  unsigned m_cq_mask = 0;
  void* m_completions = nullptr;
};
