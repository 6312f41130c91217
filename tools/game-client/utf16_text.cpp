/*
 * Turns UTF-16LE bytes into UTF-8 text, and any bytes into hexadecimal text. Little-endian 16-bit
 * units are read in order, valid surrogate pairs are joined into one code point, and each code
 * point goes to append_utf8, which writes one to four bytes depending on its range.
 */
#include "utf16_text.h"

namespace {

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

std::string utf8_from_utf16le(std::span<const std::uint8_t> bytes) {
  constexpr char32_t replacement = 0xFFFD;
  std::string text;
  std::size_t units = bytes.size() / 2;
  // The low byte comes first, so bytes 0x3D, 0xD8 give unit 0xD83D.
  auto unit_at = [&](std::size_t i) -> char32_t { return bytes[2 * i] | (bytes[2 * i + 1] << 8); };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t unit = unit_at(i);
    // A high surrogate in the last unit has no partner, so it falls through to U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      char32_t low = unit_at(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For 0xD83D then 0xDE00: 0x10000 + 0xF400 + 0x200 = 0x1F600.
        append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone low surrogate, or a high one not followed by a low one, is replaced.
    append_utf8(text, unit >= 0xD800 && unit <= 0xDFFF ? replacement : unit);
  }
  // A final odd byte adds one U+FFFD after the text.
  if (bytes.size() % 2 != 0) append_utf8(text, replacement);
  return text;
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // The high nibble is written first, so 0x3A gives "3A".
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}
