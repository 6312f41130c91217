#include "update/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace {

std::string errno_text(int error) {
  return std::system_category().message(error);
}

// Opens a fresh temporary file in the target's folder; the name never collides with one
// another writer holds open.
int create_temporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
  std::random_device source;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = target;
    temporary += fmt::format(".{:08x}{:08x}.tmp", source(), source());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

Result<void> replace_file_contents(const std::filesystem::path& target, std::string_view content) {
  std::filesystem::path temporary;
  int fd = create_temporary(target, temporary);
  if (fd < 0) return fail(errno_text(errno));

  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(errno_text(error));
  };
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t count = ::write(fd, content.data() + written, content.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(count);
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(errno_text(error));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(errno_text(error));
  }
  return ok();
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail(errno_text(error));
    }
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return content;
}
