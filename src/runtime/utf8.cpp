/*
 * Implements the RFC 3629 reader declared in the header. read_utf8_sequence decodes one sequence,
 * narrowing the allowed range of the second byte per lead byte. is_valid_utf8 and utf8_lossy step
 * through text with it, and append_utf8 encodes in the other direction.
 */
#include "runtime/utf8.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

Utf8Sequence read_utf8_sequence(std::string_view text, std::size_t index) {
  // Indexes are relative to `index`. The loop below checks bounds before every read past the lead
  // byte.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[index + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead, true};

  std::size_t length = 0;
  char32_t code_point = 0;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // 0x80–0xC1 and 0xF5–0xFF never start a well-formed sequence; C0 and C1 could only begin
    // overlong two-byte forms.
    return {1, kReplacementCharacter, false};
  }

  std::size_t taken = 1;
  while (taken < length && index + taken < text.size()) {
    const unsigned char next = byte(taken);
    if (next < low || next > high) break;
    code_point = (code_point << 6) | (next & 0x3F);
    // The narrowed range applies to the second byte alone; every later byte may be 80–BF.
    low = 0x80, high = 0xBF;
    ++taken;
  }
  // Only the bytes taken are reported, so the caller resumes at the byte that broke the sequence.
  // For example "\xE2\x82A" gives length 2, and 'A' is read next.
  if (taken < length) return {taken, kReplacementCharacter, false};
  return {length, code_point, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII bytes skip the call.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence sequence = read_utf8_sequence(text, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence sequence = read_utf8_sequence(bytes, i);
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out += kReplacement;
    }
    i += sequence.length;
  }
  return out;
}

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
