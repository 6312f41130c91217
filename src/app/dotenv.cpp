#include "app/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

std::string_view trim(std::string_view text) {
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
    if (!rest.empty() && rest.front() != '#') return fail("text after a quoted value");
    return value;
  }
  auto comment = text.find(" #");
  if (comment != std::string_view::npos) text = trim(text.substr(0, comment));
  if (text.find_first_of("'\"") != std::string_view::npos) return fail("stray quote in a value");
  return std::string(text);
}

}  // namespace

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(start, error);
  if (error) return std::nullopt;
  for (;;) {
    std::filesystem::path candidate = folder / ".env";
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
}

Result<void> load_dotenv_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string_view text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.starts_with("export ")) text = trim(text.substr(7));
    auto equals = text.find('=');
    std::string_view key = equals == std::string_view::npos ? text : trim(text.substr(0, equals));
    bool key_ok = !key.empty();
    for (char c : key) key_ok = key_ok && is_key_char(c);
    if (equals == std::string_view::npos || !key_ok) {
      return fail(file.string() + ":" + std::to_string(number) + ": expected KEY=VALUE");
    }
    auto value = parse_value(text.substr(equals + 1));
    if (!value) return fail(file.string() + ":" + std::to_string(number) + ": " + value.error());
    std::string name(key);
    if (std::getenv(name.c_str()) != nullptr) continue;  // the environment wins
    if (::setenv(name.c_str(), value->c_str(), 0) != 0) {
      return fail(file.string() + ":" + std::to_string(number) + ": cannot set " + name);
    }
  }
  return ok();
}

void load_dotenv() {
  std::error_code error;
  auto here = std::filesystem::current_path(error);
  if (error) return;
  if (auto file = find_dotenv(here)) (void)load_dotenv_file(*file);
}
