/*
 * Turns an IniDocument into text and saves it so that the target holds either the old or the new
 * text. escape_ini_text escapes backslashes and control bytes, and write_ini lays out sections and
 * key=value lines with CRLF endings. replace_file_contents writes the text to a fresh temporary
 * file in the same folder, syncs it and renames it over the target. write_ini_file chains the two.
 */
#include "app/ini_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string system_text(int error) {
  return std::generic_category().message(error);
}

// A name beside the target that no other save of this or another process uses.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  // The process id separates processes and the counter separates saves within one, e.g.
  // .settings.ini.4242-0.tmp for a first save of settings.ini.
  static std::atomic<unsigned> counter{0};
  auto name = fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(),
                          counter.fetch_add(1, std::memory_order_relaxed));
  return target.parent_path() / name;
}

Result<void> write_all(int fd, std::string_view content) {
  // A write may take only part of the text, so the rest is written again until none is left.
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

std::string escape_ini_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Other control bytes become \x and four hex digits, e.g. 0x01 gives \x0001 and DEL gives
        // \x007f; bytes from 0x80 up pass through unchanged.
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\x{:04x}", byte);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string write_ini(const IniDocument& document) {
  std::string out;
  bool first_with_entries = true;
  for (const auto& section : document.sections()) {
    // A blank line precedes every section with entries except the first such; an empty section's
    // header follows the previous line directly.
    if (!section.entries.empty()) {
      if (!first_with_entries) out += kLineEnd;
      first_with_entries = false;
    }
    // A section without a name writes its entries with no header line.
    if (section.name) {
      out += '[';
      out += escape_ini_text(*section.name);
      out += ']';
      out += kLineEnd;
    }
    for (const auto& [key, value] : section.entries) {
      out += escape_ini_text(key);
      out += '=';
      out += escape_ini_text(value);
      out += kLineEnd;
    }
  }
  return out;
}

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view content) {
  // Replace what a link points at, not the link itself.
  std::error_code ec;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::canonical(path, ec);
    // If the link cannot be resolved, target stays the link path and the rename replaces the link
    // itself.
    if (!ec) target = resolved;
  }
  // Keep the file's permissions; a new file gets the usual ones.
  mode_t mode = 0644;
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;

  auto temporary = temporary_beside(target);
  // O_EXCL refuses a leftover file of the same name instead of writing into it.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(system_text(errno));
  (void)::fchmod(fd, mode);  // the creation mode passed through the umask
  auto written = write_all(fd, content);
  // fsync puts the data on disk before the rename shows it under the target's name; a close error
  // counts only when nothing failed before.
  if (written && ::fsync(fd) != 0) written = fail(system_text(errno));
  if (::close(fd) != 0 && written) written = fail(system_text(errno));
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
    written = fail(system_text(errno));
  }
  // On any failure the temporary file is removed and the target keeps its old contents.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

Result<void> write_ini_file(const std::filesystem::path& path, const IniDocument& document) {
  return replace_file_contents(path, write_ini(document));
}
