/*
 * Converts UTF-8 text to UTF-16LE bytes: each ASCII byte is copied as a low byte followed by a
 * zero byte, and every other sequence is decoded with read_utf8_sequence and written as one or two
 * code units.
 */
#include "kelvoralib/utf16le.h"

#include "runtime/utf8.h"

namespace {

void put_unit(std::uint32_t unit, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

void put_code_point(std::uint32_t code_point, std::vector<std::uint8_t>& out) {
  if (code_point < 0x10000) {
    put_unit(code_point, out);
    return;
  }
  // For U+1F600 the offset is 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit
  // is 0xDC00 + 0x200 = 0xDE00.
  const std::uint32_t offset = code_point - 0x10000;
  put_unit(0xD800 + (offset >> 10), out);
  put_unit(0xDC00 + (offset & 0x3FF), out);
}

}  // namespace

std::vector<std::uint8_t> utf16le_bytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(2 * text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[index]);
    if (lead < 0x80) {
      out.push_back(lead);
      out.push_back(0);
      ++index;
      continue;
    }
    const Utf8Sequence sequence = read_utf8_sequence(text, index);
    put_code_point(sequence.code_point, out);
    index += sequence.length;
  }
  return out;
}
