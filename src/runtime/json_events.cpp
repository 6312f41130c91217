/*
 * Holds the scanning steps of a JSON reader that works directly on the input text, with m_i as its
 * cursor. A string without escapes is returned as a slice of the input; one with escapes is
 * rebuilt in the reused m_unescaped buffer. Numbers keep their text and are classed as unsigned,
 * signed or floating, and literals are matched word by word. One search for the next quote,
 * backslash, control or non-ASCII byte, sixteen bytes at a time under SSE2, drives both
 * scan_string and is_plain_json_text.
 */
#include "runtime/json_events.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "runtime/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json_events {

namespace {

// The bytes that end a plain run inside a string; non-ASCII bytes stop it so that their UTF-8 can
// be checked.
bool is_string_special(unsigned char byte) {
  return byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80;
}

// Returns the index of the first such byte at or after i, or the size of text when there is none.
std::size_t find_string_special(std::string_view text, std::size_t i) {
  const char* data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: strings are most of a hash file, and most of their bytes are
  // plain. A signed comparison with 0x20 also catches every byte from 0x80 up.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (i + 16 <= size) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmplt_epi8(bytes, space));
    int mask = _mm_movemask_epi8(special);
    // The lowest set bit marks the first special byte of the sixteen: a mask of 0b1000 gives i +
    // 3.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < size && !is_string_special(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// The power of ten of the first significant digit of a number as written (1 for "5", -1
// for "0.05"), saturated far beyond what a double holds.
long long decimal_exponent(std::string_view text) {
  // Worked trace: "0.00123e2" has 1 integer digit, 3 leading zeros and exponent 2, giving 0;
  // is_finite_number uses only the sign.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long integer_digits = 0, leading_zeros = 0;
  bool significant = false;
  auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  for (; digit(i); ++i, ++integer_digits) {
    if (text[i] != '0') significant = true;
    if (!significant) ++leading_zeros;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; digit(i); ++i) {
      if (text[i] != '0') significant = true;
      if (!significant) ++leading_zeros;
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    bool negative = ++i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // Saturates at a billion, so an exponent with thousands of digits cannot overflow.
    for (; digit(i); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  return integer_digits - leading_zeros + exponent;
}

bool is_finite_number(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc()) return std::isfinite(value);
  // Any other error means no number was read. When it is out of range, the sign decides: "1e400"
  // gives 401 and is refused, while "1e-400" gives -399 and counts as an underflow to zero.
  if (error != std::errc::result_out_of_range) return false;
  // Out of range either way: too small reads as zero, too large as infinity.
  return decimal_exponent(text) < 0;
}

}  // namespace

// True when text holds no quote, backslash, control or non-ASCII byte; an empty text is plain.
bool is_plain_json_text(std::string_view text) {
  return find_string_special(text, 0) == text.size();
}

bool Reader::scan_string(std::string_view& out) {
  // m_i stands on the opening quote; start is the first byte of the content.
  const std::size_t start = ++m_i;
  std::size_t segment = start;
  // Once an escape is seen, the whole content is rebuilt in m_unescaped; until then out can point
  // straight into the input.
  bool escaped = false;
  for (;;) {
    m_i = find_string_special(m_text, m_i);
    if (m_i >= m_text.size()) return false;
    auto byte = static_cast<unsigned char>(m_text[m_i]);
    if (byte == '"') {
      if (escaped) {
        m_unescaped.append(m_text.data() + segment, m_i - segment);
        // out then views m_unescaped, which the next string with an escape clears.
        out = m_unescaped;
      } else {
        out = m_text.substr(start, m_i - start);
      }
      ++m_i;
      return true;
    }
    if (byte == '\\') {
      // Cleared only at a string's first escape, so earlier plain runs are copied in before each
      // escape is decoded.
      if (!escaped) m_unescaped.clear();
      escaped = true;
      m_unescaped.append(m_text.data() + segment, m_i - segment);
      if (!append_escape()) return false;
      // append_escape has moved m_i past the escape, where the next plain run begins.
      segment = m_i;
      continue;
    }
    // A raw control byte is not allowed inside a JSON string.
    if (byte < 0x20) return false;
    // A non-ASCII byte starts a sequence that read_utf8_sequence must accept; the whole sequence
    // is then skipped.
    Utf8Sequence sequence = read_utf8_sequence(m_text, m_i);
    if (!sequence.valid) return false;
    m_i += sequence.length;
  }
}

// m_i is on the backslash; on success it ends past the escape, with the decoded bytes appended to
// m_unescaped.
bool Reader::append_escape() {
  // Reads exactly four hex digits of either case starting at at; fails on short input or any other
  // character.
  auto hex4 = [this](std::size_t at, unsigned& value) {
    if (at + 4 > m_text.size()) return false;
    value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      char c = m_text[k];
      unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                              : 16u;
      if (digit == 16) return false;
      value = value * 16 + digit;
    }
    return true;
  };
  if (m_i + 1 >= m_text.size()) return false;
  char kind = m_text[m_i + 1];
  m_i += 2;
  switch (kind) {
    case '"':
      m_unescaped += '"';
      return true;
    case '\\':
      m_unescaped += '\\';
      return true;
    case '/':
      m_unescaped += '/';
      return true;
    case 'b':
      m_unescaped += '\b';
      return true;
    case 'f':
      m_unescaped += '\f';
      return true;
    case 'n':
      m_unescaped += '\n';
      return true;
    case 'r':
      m_unescaped += '\r';
      return true;
    case 't':
      m_unescaped += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  unsigned code = 0;
  if (!hex4(m_i, code)) return false;
  m_i += 4;
  // A lone low surrogate is refused.
  if (code >= 0xDC00 && code <= 0xDFFF) return false;
  if (code >= 0xD800 && code <= 0xDBFF) {
    unsigned low = 0;
    if (m_i + 1 >= m_text.size() || m_text[m_i] != '\\' || m_text[m_i + 1] != 'u' ||
        !hex4(m_i + 2, low) || low < 0xDC00 || low > 0xDFFF) {
      return false;
    }
    m_i += 6;
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(m_unescaped, code);
  return true;
}

bool Reader::scan_number(Number& out) {
  const std::size_t start = m_i;
  auto digit = [this](std::size_t k) {
    return k < m_text.size() && m_text[k] >= '0' && m_text[k] <= '9';
  };
  bool negative = m_text[m_i] == '-';
  if (negative) ++m_i;
  std::uint64_t value = 0;
  bool overflow = false;
  // A leading zero stands alone: for "012" the number ends after "0", and the '1' is left for the
  // caller.
  if (at('0')) {
    ++m_i;
  } else if (digit(m_i)) {
    for (; digit(m_i); ++m_i) {
      auto next = static_cast<std::uint64_t>(m_text[m_i] - '0');
      // Checks that value * 10 + next fits before computing it; past that, digits are still
      // consumed and the number becomes Float.
      if (value > (std::numeric_limits<std::uint64_t>::max() - next) / 10) {
        overflow = true;
      } else {
        value = value * 10 + next;
      }
    }
  } else {
    return false;
  }
  bool fraction_or_exponent = false;
  if (at('.')) {
    if (!digit(++m_i)) return false;
    while (digit(m_i)) ++m_i;
    fraction_or_exponent = true;
  }
  if (at('e') || at('E')) {
    ++m_i;
    if (at('+') || at('-')) ++m_i;
    if (!digit(m_i)) return false;
    while (digit(m_i)) ++m_i;
    fraction_or_exponent = true;
  }
  out.text = m_text.substr(start, m_i - start);
  constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
  if (!fraction_or_exponent && !overflow) {
    if (!negative) {
      out.kind = NumberKind::Unsigned;
      out.unsigned_value = value;
      return true;
    }
    // Magnitudes up to 2^63 fit once negated; 2^63 itself is set to the minimum directly, because
    // negating it as an int64 would overflow.
    if (value <= most_negative) {
      out.kind = NumberKind::Signed;
      out.signed_value = value == most_negative ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(value);
      return true;
    }
  }
  // Fractions, exponents and integers beyond 64 bits, such as 2^64 or anything below -2^63, are
  // kept as text with kind Float.
  out.kind = NumberKind::Float;
  // The JSON library refuses a number that overflows a double.
  return is_finite_number(out.text);
}

bool Reader::scan_literal(std::string_view word) {
  // substr stops at the end of the text, so a truncated word such as "tru" compares unequal.
  if (m_text.substr(m_i, word.size()) != word) return false;
  m_i += word.size();
  return true;
}

// An empty string means the text parsed.
std::string error_text(std::string_view text) {
  auto parsed = parse_json_text(text);
  return parsed ? std::string() : parsed.error();
}

}  // namespace json_events
