#include "kelvoralib/utf16le.h"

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
  const std::uint32_t offset = code_point - 0x10000;
  put_unit(0xD800 + (offset >> 10), out);
  put_unit(0xDC00 + (offset & 0x3FF), out);
}

constexpr std::uint32_t replacement_character = 0xFFFD;

// Reads one well-formed UTF-8 sequence at `text[index]`; returns its length, or 0 when the
// bytes there do not start one (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t read_sequence(std::string_view text, std::size_t index, std::uint32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[index + i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - index < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(i);
    const std::uint8_t min = i == 1 ? low : 0x80;
    const std::uint8_t max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return length;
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
    std::uint32_t code_point = 0;
    const std::size_t length = read_sequence(text, index, code_point);
    if (length == 0) {
      put_code_point(replacement_character, out);
      ++index;
      continue;
    }
    put_code_point(code_point, out);
    index += length;
  }
  return out;
}
