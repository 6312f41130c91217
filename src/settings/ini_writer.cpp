#include "settings/ini_writer.h"

#include <fmt/format.h>

#include "runtime/atomic_file.h"
#include "runtime/utf8.h"
#include "settings/ini_reader.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Whether the reader would take the character at `index` for syntax, not for text.
bool reader_would_misread(std::string_view text, std::size_t index, IniPlace place) {
  char c = text[index];
  switch (place) {
    case IniPlace::SectionName:
      return c == ']';  // ends the name
    case IniPlace::Key:
      if (c == '=' || c == ':') return true;  // ends the key
      break;
    case IniPlace::Value:
      break;
  }
  if (index != 0) return false;
  // The reader skips white space before a key or a value and then looks at its first
  // character. An escaped blank is not skipped, so what follows it is no longer first (the
  // trim still removes the blank).
  char32_t first = read_utf8_sequence(text, 0).code_point;
  if (is_ini_white_space(first)) return true;
  if (place == IniPlace::Key) {
    // A comment, a section; and a U+FEFF that opens the file is skipped as a byte-order mark.
    return c == ';' || c == '#' || c == '[' || first == 0xFEFF;
  }
  return c == '"' || c == '\'';  // a quoted value
}

}  // namespace

std::string escape_ini_text(std::string_view text, IniPlace place) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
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
      case '\r':
        out += "\\r";
        break;
      default:
        // VT and FF too: the reader knows no \v or \f and would read the bare letter.
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\x{:04x}", byte);
        } else {
          if (reader_would_misread(text, i, place)) out += '\\';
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
    if (!section.entries.empty()) {
      if (!first_with_entries) out += kLineEnd;
      first_with_entries = false;
    }
    if (section.name) {
      out += '[';
      out += escape_ini_text(*section.name, IniPlace::SectionName);
      out += ']';
      out += kLineEnd;
    }
    for (const auto& [key, value] : section.entries) {
      out += escape_ini_text(key, IniPlace::Key);
      out += '=';
      out += escape_ini_text(value, IniPlace::Value);
      out += kLineEnd;
    }
  }
  return out;
}

Result<void> write_ini_file(const std::filesystem::path& path, const IniDocument& document) {
  return replace_file_contents(path, write_ini(document));
}
