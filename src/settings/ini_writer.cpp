#include "settings/ini_writer.h"

#include <fmt/format.h>

#include "runtime/atomic_file.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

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
    if (!section.entries.empty()) {
      if (!first_with_entries) out += kLineEnd;
      first_with_entries = false;
    }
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

Result<void> write_ini_file(const std::filesystem::path& path, const IniDocument& document) {
  return replace_file_contents(path, write_ini(document));
}
