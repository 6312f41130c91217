#include "update/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/errno_text.h"
#include "runtime/huge_pages.h"
#include "runtime/unique_fd.h"

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(errno_text(errno));
  const int fd = file.get();
  // Sized once from the metadata and filled in place: growing the text as it arrives would
  // copy it and touch about twice its size in fresh memory, which costs more than the read.
  // One byte more than the size tells the end without another read; a file that has grown
  // meanwhile is still read to its end.
  struct stat info;
  std::size_t expected = ::fstat(fd, &info) == 0 && info.st_size > 0
                             ? static_cast<std::size_t>(info.st_size) + 1
                             : 65536;
  std::string content;
  content.reserve(expected);
  prefer_huge_pages(content.data(), content.capacity());
  content.resize(expected);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    ssize_t count = ::read(fd, content.data() + filled, content.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  content.resize(filled);
  return content;
}
