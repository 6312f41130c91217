#include "runtime/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "runtime/errno_text.h"

namespace {

// Written text past this much is handed to the disk while more is written, so that the
// flush before the rename waits only for the last of a large file.
constexpr std::uint64_t EARLY_WRITEBACK_BYTES = 4 << 20;

// A name beside the target that no other save of this or another process uses:
// ".<target>.<pid>-<n>.tmp".
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  auto name = fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(),
                          counter.fetch_add(1, std::memory_order_relaxed));
  return target.parent_path() / name;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's process of a temporary of `target`'s, or nothing for any other name.
std::optional<pid_t> writer_of(std::string_view name, std::string_view target) {
  constexpr std::string_view suffix = ".tmp";
  if (name.size() < target.size() + 2 + suffix.size() || name[0] != '.' ||
      name.substr(1, target.size()) != target || name[target.size() + 1] != '.' ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  std::string_view middle = name.substr(target.size() + 2);
  middle.remove_suffix(suffix.size());
  std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos || !all_digits(middle.substr(dash + 1))) return std::nullopt;
  std::string_view digits = middle.substr(0, dash);
  pid_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// A writer killed before its commit leaves its temporary behind; a save removes those of
// `target` whose writer no longer runs. One whose process runs (a reused number, at worst)
// is left for a later save.
void remove_temporaries_of_ended_writers(const std::filesystem::path& target) {
  const std::string target_name = target.filename().string();
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    auto pid = writer_of(it->path().filename().string(), target_name);
    if (pid && ::kill(*pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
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
                                   const std::vector<std::string_view>& pieces,
                                   Durability durability) {
  auto writer = AtomicFileWriter::open(path, durability);
  if (!writer) return std::move(writer).take_error();
  for (auto piece : pieces) (void)writer->append(piece);
  return writer->commit();
}

Result<AtomicFileWriter> AtomicFileWriter::open(const std::filesystem::path& path,
                                                Durability durability) {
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

  remove_temporaries_of_ended_writers(target);
  auto temporary = temporary_beside(target);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_text(errno));
  (void)::fchmod(fd, mode);  // the creation mode passed through the umask
  return AtomicFileWriter(fd, std::move(temporary), std::move(target), durability);
}

AtomicFileWriter::AtomicFileWriter(int fd, std::filesystem::path temporary,
                                   std::filesystem::path target, Durability durability)
    : m_fd(fd),
      m_durability(durability),
      m_temporary(std::move(temporary)),
      m_target(std::move(target)) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_durability(other.m_durability),
      m_temporary(std::move(other.m_temporary)),
      m_target(std::move(other.m_target)),
      m_written(other.m_written),
      m_handed_to_disk(other.m_handed_to_disk),
      m_state(std::move(other.m_state)) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (m_fd < 0) return;
  ::close(m_fd);
  ::unlink(m_temporary.c_str());
}

Result<void> AtomicFileWriter::append(std::string_view text) {
  if (m_fd < 0) return fail(errno_text(EBADF));
  if (!m_state) return m_state;
  m_state = write_all(m_fd, text);
  m_written += text.size();
  if (m_state && m_durability == Durability::flushed &&
      m_written - m_handed_to_disk >= EARLY_WRITEBACK_BYTES) {
    // Only starts the writing; whether it succeeded is the final flush's to say.
    (void)::sync_file_range(m_fd, static_cast<off_t>(m_handed_to_disk),
                            static_cast<off_t>(m_written - m_handed_to_disk),
                            SYNC_FILE_RANGE_WRITE);
    m_handed_to_disk = m_written;
  }
  return m_state;
}

Result<void> AtomicFileWriter::commit() {
  if (m_fd < 0) return fail(errno_text(EBADF));
  Result<void> written = std::move(m_state);
  if (written && m_durability == Durability::flushed && ::fsync(m_fd) != 0)
    written = fail(errno_text(errno));
  if (::close(m_fd) != 0 && written) written = fail(errno_text(errno));
  m_fd = -1;
  if (written && ::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    written = fail(errno_text(errno));
  }
  if (!written) ::unlink(m_temporary.c_str());
  return written;
}
