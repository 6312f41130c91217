/*
 * Finds, vets and loads a `.env` file into the process environment. find_dotenv climbs from the
 * start folder and takes the first regular `.env` that dotenv_distrust accepts. load_dotenv_file
 * then reopens it, vets the open descriptor again and reads it whole. It feeds each line to
 * parse_dotenv_line, which splits KEY=VALUE and hands the value text to parse_value.
 */
#include "app/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace {

// Allowed in a key: ASCII letters, digits, underscore and dot; a hyphen or space makes
// parse_dotenv_line reject the line.
bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

std::string_view trim(std::string_view text) {
  // Strips spaces, tabs and carriage returns at both ends, so CRLF files parse like LF ones; "  a
  // b\r" becomes "a b", and all-blank text becomes empty.
  auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The value's text after "=", or the reason the line is malformed.
Result<std::string> parse_value(std::string_view raw) {
  std::string_view text = trim(raw);
  if (text.empty()) return std::string();
  char quote = text.front();
  if (quote == '\'' || quote == '"') {
    std::string value;
    std::size_t i = 1;
    // Copies up to the matching closing quote; only inside double quotes is a backslash special,
    // and an unknown escape keeps its backslash, so "a\qb" yields a\qb.
    for (; i < text.size() && text[i] != quote; ++i) {
      char c = text[i];
      if (quote == '"' && c == '\\' && i + 1 < text.size()) {
        char next = text[++i];
        switch (next) {
          case 'n':
            value += '\n';
            break;
          case 't':
            value += '\t';
            break;
          case 'r':
            value += '\r';
            break;
          case '"':
          case '\\':
          case '$':
            value += next;
            break;
          default:
            value += '\\';
            value += next;
            break;
        }
      } else {
        value += c;
      }
    }
    if (i >= text.size()) return fail("unterminated quoted value");
    std::string_view rest = trim(text.substr(i + 1));
    // Only spaces or a # comment may follow the closing quote: 'x' # note is accepted, 'x'y is
    // not.
    if (!rest.empty() && rest.front() != '#') return fail("text after a quoted value");
    return value;
  }
  // A bare value's comment needs a space before #, so a=b#c keeps b#c while a=b #c gives b.
  auto comment = text.find(" #");
  if (comment != std::string_view::npos) text = trim(text.substr(0, comment));
  // Quotes may only enclose a whole value, never sit inside a bare one.
  if (text.find_first_of("'\"") != std::string_view::npos) return fail("stray quote in a value");
  return std::string(text);
}

// The whole file, read from the very descriptor whose owner and mode were checked.
Result<std::string> read_trusted_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot read " + file.string());
  struct stat status {};
  std::optional<std::string> problem;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    problem = "cannot read " + file.string();
  } else {
    problem = dotenv_distrust(file, status.st_uid, status.st_mode, ::geteuid());
  }
  std::string content;
  char buffer[4096];
  // Skipped entirely when the file was refused; a zero-byte read marks the end, and an interrupted
  // read is retried.
  while (!problem) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) problem = "cannot read " + file.string();
    if (count <= 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  if (problem) return fail(*problem);
  return content;
}

}  // namespace

std::optional<std::string> dotenv_distrust(const std::filesystem::path& file, uid_t owner,
                                           mode_t mode, uid_t user) {
  // A root-owned file passes for any user, as does one owned by the user itself.
  if (owner != user && owner != 0) {
    return fmt::format("Ignoring {}: it belongs to another user (uid {})", file.string(), owner);
  }
  // Only write bits of group and others count; the mode is shown in octal without the file-type
  // bits, e.g. 0664.
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format("Ignoring {}: its group or others may write to it (mode {:04o})",
                       file.string(), mode & 07777);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_dotenv(
    const std::filesystem::path& start, const std::function<void(const std::string&)>& ignored) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(start, error);
  if (error) return std::nullopt;
  for (;; folder = folder.parent_path()) {
    std::filesystem::path candidate = folder / ".env";
    struct stat status {};
    // stat follows a symbolic link, so a link to a regular file counts and is vetted by its
    // target's owner and mode; folders and missing entries are skipped silently.
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      auto distrust = dotenv_distrust(candidate, status.st_uid, status.st_mode, ::geteuid());
      if (!distrust) return candidate;
      if (ignored) ignored(*distrust);
    }
    // The root has no relative part, so its .env is the last tried: from /home/u the order is
    // /home/u/.env, /home/.env, /.env.
    if (!folder.has_relative_path()) return std::nullopt;
  }
}

Result<std::optional<DotenvVariable>> parse_dotenv_line(std::string_view line) {
  std::string_view text = trim(line);
  if (text.empty() || text.front() == '#') return std::optional<DotenvVariable>();
  // The prefix is seven characters with its space: export A_B = 'x y' gives key A_B and value x y.
  if (text.starts_with("export ")) text = trim(text.substr(7));
  auto equals = text.find('=');
  std::string_view key = equals == std::string_view::npos ? text : trim(text.substr(0, equals));
  bool key_ok = !key.empty();
  for (char c : key) key_ok = key_ok && is_key_char(c);
  if (equals == std::string_view::npos || !key_ok) return fail("expected KEY=VALUE");
  auto value = parse_value(text.substr(equals + 1));
  if (!value) return std::move(value).take_error();
  return std::optional<DotenvVariable>(DotenvVariable{std::string(key), std::move(*value)});
}

Result<void> load_dotenv_file(const std::filesystem::path& file) {
  auto content = read_trusted_file(file);
  if (!content) return std::move(content).take_error();
  std::istringstream in(*content);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto variable = parse_dotenv_line(line);
    if (!variable) {
      return fail(file.string() + ":" + std::to_string(number) + ": " + variable.error());
    }
    if (!*variable) continue;
    const std::string& name = (*variable)->name;
    if (std::getenv(name.c_str()) != nullptr) continue;  // the environment wins
    if (::setenv(name.c_str(), (*variable)->value.c_str(), 0) != 0) {
      return fail(file.string() + ":" + std::to_string(number) + ": cannot set " + name);
    }
  }
  return ok();
}

void load_dotenv() {
  std::error_code error;
  auto here = std::filesystem::current_path(error);
  if (error) return;
  auto file = find_dotenv(
      here, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  if (file) (void)load_dotenv_file(*file);
}
