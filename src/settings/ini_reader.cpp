/*
 * Turns INI bytes into an IniDocument. parse_ini drops a byte-order mark and decodes the whole
 * text to code points first, so the Parser works on whole characters and never meets invalid
 * UTF-8. The Parser keeps one current character (m_ch) with its line and column, and each reading
 * step leaves m_ch on the first character it did not consume. parse dispatches on that character
 * to a comment, a section header, a key or a value; a key is held until the next "=" or ":" pairs
 * it with a value. read_ini_file only loads the bytes and hands them to parse_ini.
 */
#include "settings/ini_reader.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "runtime/errno_text.h"
#include "runtime/utf8.h"

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence sequence = read_utf8_sequence(bytes, i);
    // One bad sequence anywhere rejects the whole text, with no position reported.
    if (!sequence.valid) return std::nullopt;
    out.push_back(sequence.code_point);
    i += sequence.length;
  }
  return out;
}

// Strips white space from both ends only. Inner runs, and white space that came from escapes and
// ended up inside, stay.
std::u32string trimmed(const std::u32string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_ini_white_space(text[begin])) ++begin;
  while (end > begin && is_ini_white_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string to_utf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::optional<char32_t> hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// What the parser stops at; `end_of_text` means that running out of text ends the item too.
struct Stops {
  // Any one of these characters ends the item and is left current, not consumed.
  std::u32string characters;
  std::string_view words;  // for the EOF error: what was expected instead
  bool end_of_text = false;
};

class Parser {
 public:
  // Loads the first character, so m_ch is already current when parse starts.
  explicit Parser(std::u32string_view text) : m_text(text) { bump(); }

  Result<IniDocument> parse() {
    IniDocument document;
    std::u32string key;
    skip_white_space();
    while (m_ch) {
      switch (*m_ch) {
        case ';':
        case '#':
          // The column is that of the first non-blank character on its line. Example: "  ;x" puts
          // ";" at column 3 and fails, while ";x" at column 1 is a comment.
          if (m_column > 1) return error("doesn't support inline comment");
          skip_comment();
          break;
        case '[': {
          bump();
          auto name = read_until(Stops{U"]", "\"]\""});
          if (!name) return std::move(name).take_error();
          // The brackets are not part of the name. Example: "[ game ]" gives "game".
          document.add_section(to_utf8(trimmed(*name)));
          // Steps past "]". Anything after it on the same line is then read as the start of the
          // next key.
          bump();
          break;
        }
        case '=':
        case ':': {
          // Covers "=" with nothing before it, a key that trimmed to empty, and a second "=" after
          // a value, because the key is cleared once used.
          if (key.empty()) return error("missing key");
          auto value = read_value();
          if (!value) return std::move(value).take_error();
          // Entries go to the section begun last (the general one before any header).
          document.last_section().entries.emplace_back(to_utf8(key), to_utf8(trimmed(*value)));
          key.clear();
          break;
        }
        default: {
          auto read = read_until(Stops{U"=:", "\"=\" or \":\""});
          if (!read) return std::move(read).take_error();
          // The "=" or ":" that ended the key stays current, and the next loop turn reads the
          // value from it.
          key = trimmed(*read);
        }
      }
      // Skipping here also crosses line breaks, so blank lines between items cost nothing.
      skip_white_space();
    }
    return document;
  }

 private:
  // Moves to the next character. The position is that of the current character: lines
  // counted from 0, columns from 1; a line feed itself stands at column 0 of the next line.
  void bump() {
    // Past the end m_ch is empty, which every loop tests as the end of text.
    if (m_next >= m_text.size()) {
      m_ch.reset();
      return;
    }
    m_ch = m_text[m_next++];
    if (*m_ch == '\n') {
      // Example: in "a\nb", a is 0:1, the line feed is 1:0 and b is 1:1.
      ++m_line;
      m_column = 0;
    } else {
      ++m_column;
    }
  }

  Error error(std::string_view description) const {
    // Reports the position of the current character, which for an EOF error is the last character
    // read.
    return fail(fmt::format("{}:{} {}", m_line, m_column, description));
  }

  void skip_white_space() {
    while (m_ch && is_ini_white_space(*m_ch)) bump();
  }

  void skip_comment() {
    while (m_ch) {
      char32_t c = *m_ch;
      bump();
      // The line feed is consumed too, so the next item starts on a fresh line.
      if (c == '\n') break;
    }
  }

  bool at_stop(const Stops& stops) const {
    // Running out of text ends only items that allow it, such as a value's line. A key or a
    // section name instead fails below.
    if (!m_ch) return stops.end_of_text;
    return stops.characters.find(*m_ch) != std::u32string::npos;
  }

  // Reads up to (not including) a stop, decoding escapes.
  Result<std::u32string> read_until(const Stops& stops) {
    std::u32string out;
    while (!at_stop(stops)) {
      // Example: a last line "key" with no "=" gives "expecting "=" or ":" but found EOF.".
      if (!m_ch) return error(fmt::format("expecting {} but found EOF.", stops.words));
      if (*m_ch == '\\') {
        if (auto escaped = read_escape(out); !escaped) return std::move(escaped).take_error();
      } else {
        out.push_back(*m_ch);
      }
      // Also moves past the last character of an escape, which read_escape leaves current.
      bump();
    }
    return out;
  }

  // At a backslash: decodes the escape into `out`, leaving its last character current.
  Result<void> read_escape(std::u32string& out) {
    bump();
    if (!m_ch) return error("expecting a character after \"\\\" but found EOF.");
    switch (*m_ch) {
      case '0':
        out.push_back(U'\0');
        break;
      case 'a':
        out.push_back(U'\a');
        break;
      case 'b':
        out.push_back(U'\b');
        break;
      case 't':
        out.push_back(U'\t');
        break;
      case 'r':
        out.push_back(U'\r');
        break;
      case 'n':
        out.push_back(U'\n');
        break;
      case '\r':
        // A line break stands for nothing, CR LF included: the item goes on.
        if (m_next < m_text.size() && m_text[m_next] == '\n') bump();
        break;
      case '\n':
        break;
      case 'x': {
        char32_t code = 0;
        bool valid = true;
        // Exactly four hex digits are read, and all four are consumed even after a bad one before
        // the error. Example: "\x0041" gives U+0041 "A".
        for (int i = 0; i < 4; ++i) {
          bump();
          if (!m_ch) return error("expecting a character after \"\\x\" but found EOF.");
          auto digit = hex_digit(*m_ch);
          valid = valid && digit.has_value();
          if (digit) code = code * 16 + *digit;
        }
        // Surrogate code points are rejected because they cannot be encoded back to UTF-8.
        if (!valid || (code >= 0xD800 && code <= 0xDFFF)) {
          return error("unknown character in \\xHH form");
        }
        out.push_back(code);
        break;
      }
      default:
        // Any other character stands for itself, so "\=" keeps "=" in a key and "\\" gives one
        // backslash.
        out.push_back(*m_ch);
    }
    return ok();
  }

  // After "=" or ":": blanks, then an optional quoted part, then the rest of the line.
  Result<std::u32string> read_value() {
    bump();
    while (m_ch && is_ini_white_space(*m_ch) && *m_ch != '\n' && *m_ch != '\r') bump();
    std::u32string value;
    if (m_ch && (*m_ch == '"' || *m_ch == '\'')) {
      char32_t quote = *m_ch;
      bump();
      auto quoted = read_until(quote == '"' ? Stops{U"\"", "'\"'"} : Stops{U"'", "\"'\""});
      if (!quoted) return quoted;
      value = std::move(*quoted);
      // Steps past the closing quote. The rest of the line is appended, so key = "a b" c gives "a
      // b c" after trimming.
      bump();
    }
    // The line break is left current for parse to skip, and the end of text also ends a value.
    auto rest = read_until(Stops{U"\n\r", "end of line", true});
    if (!rest) return rest;
    value += *rest;
    return value;
  }

  std::u32string_view m_text;
  // Index of the character after m_ch. The escape code peeks at m_text[m_next] to see what follows
  // a CR.
  std::size_t m_next = 0;
  std::optional<char32_t> m_ch;
  std::size_t m_line = 0;
  std::size_t m_column = 0;
};

}  // namespace

bool is_ini_white_space(char32_t c) {
  // 0x09 to 0x0D covers tab, line feed, vertical tab, form feed and carriage return.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

Result<IniDocument> parse_ini(std::string_view text) {
  // The mark is removed before decoding, so it never becomes part of the first key.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto decoded = decode_utf8(text);
  if (!decoded) return fail(std::string(kNotUtf8));
  return Parser(*decoded).parse();
}

Result<IniDocument> read_ini_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail(errno_text(errno));
  std::string bytes;
  char buffer[16384];
  for (;;) {
    std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
    bytes.append(buffer, count);
    // A short read means end of file or a stream error, and ferror below tells them apart.
    if (count < sizeof buffer) break;
  }
  // When the stream reports an error, errno is used if set and EIO otherwise.
  int read_error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  if (read_error != 0) return fail(errno_text(read_error));
  return parse_ini(bytes);
}
