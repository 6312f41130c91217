#include "runtime/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace {

std::string system_text(int error) {
  return std::generic_category().message(error);
}

// A name beside the target that no other save of this or another process uses.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  auto name = fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(),
                          counter.fetch_add(1, std::memory_order_relaxed));
  return target.parent_path() / name;
}

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok();
}

}  // namespace

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view content) {
  return replace_file_contents(path, std::vector<std::string_view>{content});
}

Result<void> replace_file_contents(const std::filesystem::path& path,
                                   const std::vector<std::string_view>& pieces) {
  // Replace what a link points at, not the link itself.
  std::error_code ec;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::canonical(path, ec);
    if (!ec) target = resolved;
  }
  // Keep the file's permissions; a new file gets the usual ones.
  mode_t mode = 0644;
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;

  auto temporary = temporary_beside(target);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(system_text(errno));
  (void)::fchmod(fd, mode);  // the creation mode passed through the umask
  Result<void> written = ok();
  for (auto piece : pieces) {
    if (written) written = write_all(fd, piece);
  }
  if (written && ::fsync(fd) != 0) written = fail(system_text(errno));
  if (::close(fd) != 0 && written) written = fail(system_text(errno));
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
    written = fail(system_text(errno));
  }
  if (!written) ::unlink(temporary.c_str());
  return written;
}
