/*
 * Turns a response body into valid UTF-8 according to the charset its Content-Type names.
 * charset_of pulls the label out lower-cased, and decode_body_text maps it through
 * encoding_for_label to one of four hand-written decoders. Any other label goes to iconv, whose
 * output is checked once more by utf8_lossy. Every path returns text, with undecodable bytes
 * replaced by kReplacement.
 */
#include "runtime/http_charset.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>

#include <iconv.h>

#include "runtime/utf8.h"

namespace http {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

enum class Encoding { Utf8, Windows1252, Utf16Le, Utf16Be, Other };

// The labels that browsers read as one of the encodings decoded here by hand; the rest go
// to iconv under the name given.
Encoding encoding_for_label(const std::string& label) {
  static constexpr std::string_view kUtf8[] = {
      "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"};
  static constexpr std::string_view kWindows1252[] = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  static constexpr std::string_view kUtf16Le[] = {
      "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"};
  static constexpr std::string_view kUtf16Be[] = {"unicodefffe", "utf-16be"};
  // Labels must arrive lower-cased, as charset_of gives them; the match is exact, so "UTF-8" would
  // fall through to Other.
  for (auto l : kUtf8)
    if (label == l) return Encoding::Utf8;
  for (auto l : kWindows1252)
    if (label == l) return Encoding::Windows1252;
  for (auto l : kUtf16Le)
    if (label == l) return Encoding::Utf16Le;
  for (auto l : kUtf16Be)
    if (label == l) return Encoding::Utf16Be;
  return Encoding::Other;
}

std::string decode_windows_1252(std::string_view bytes) {
  // 0x80..0x9F; the five bytes without a character map to the C1 control of that value.
  static constexpr std::array<std::uint16_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char byte : bytes) {
    // Bytes below 0x80 and from 0xA0 up are the code point of the same value; only the 32 bytes
    // between go through the table.
    append_utf8(out, byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte);
  }
  return out;
}

// No byte-order mark is looked for: `little_endian` alone decides the order, and a leading mark
// decodes like any other unit.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit_at = [&](std::size_t i) -> std::uint32_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    std::uint32_t unit = unit_at(i);
    i += 2;
    // A high surrogate followed by a low one becomes one code point, e.g. units D83D then DE00
    // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (i + 1 < bytes.size()) {
        std::uint32_t low = unit_at(i);
        if (low >= 0xDC00 && low < 0xE000) {
          i += 2;
          append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      // A high surrogate without a low one after it gives one replacement, and the next unit is
      // read afresh.
      out += kReplacement;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      out += kReplacement;
    } else {
      append_utf8(out, unit);
    }
  }
  if (i < bytes.size()) out += kReplacement;  // an odd byte at the end
  return out;
}

// Closes the converter on every way out of decode_with_iconv; (iconv_t)-1 is iconv_open's failure
// value and is never closed.
struct IconvHandle {
  iconv_t handle;
  ~IconvHandle() {
    if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
  }
};

// The characters of a registered charset name. Anything else, such as iconv's own
// "//IGNORE" suffixes, names no charset and must not reach iconv as an option.
bool is_charset_name(std::string_view label) {
  // For example, "utf-8//ignore" is refused for its slashes, so the caller falls back to plain
  // UTF-8 decoding.
  if (label.empty()) return false;
  for (unsigned char c : label) {
    if (!std::isalnum(c) &&
        std::string_view("!#$%&'+-^_`{}~.:").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Decodes through iconv; false when iconv does not know `label`. iconv's UTF-8 reaches past
// U+10FFFF (its old five- and six-byte forms included), so what it writes is read once more.
bool decode_with_iconv(std::string_view bytes, const std::string& label, std::string& out) {
  if (!is_charset_name(label)) return false;
  IconvHandle converter{iconv_open("UTF-8", label.c_str())};
  if (converter.handle == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  // Output goes through a fixed 4096-byte buffer, which is appended to `out` after every call
  // whatever that call returned.
  std::string buffer(4096, '\0');
  auto* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* write = buffer.data();
    std::size_t out_left = buffer.size();
    std::size_t done = iconv(converter.handle, &in, &in_left, &write, &out_left);
    out.append(buffer.data(), buffer.size() - out_left);
    if (done != static_cast<std::size_t>(-1)) break;
    // E2BIG only means the buffer filled; the next round empties it and goes on from where iconv
    // stopped.
    if (errno == E2BIG) continue;
    // An invalid sequence, or one cut off at the end: one replacement, then go on after it.
    out += kReplacement;
    if (errno == EINVAL) break;
    ++in;
    --in_left;
    // Resets the converter's shift state, so the bytes after a skipped one start from the initial
    // state.
    iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
  }
  out = utf8_lossy(out);
  return true;
}

}  // namespace

// Walks the parameters after each ";", skipping ones without "=" or with another name, and the
// first charset parameter wins; e.g. "text/html; q ; Charset = \"UTF-8\"" gives "utf-8".
std::string charset_of(std::string_view content_type) {
  std::size_t position = content_type.find(';');
  while (position != std::string_view::npos) {
    std::string_view rest = content_type.substr(position + 1);
    std::size_t end = rest.find(';');
    std::string_view parameter = trim(rest.substr(0, end));
    // position moves to the ";" that ended this parameter, or to npos after the last one, which
    // ends the loop once this parameter is handled.
    position = end == std::string_view::npos ? end : position + 1 + end;
    std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (lower(trim(parameter.substr(0, equals))) != "charset") continue;
    std::string_view value = trim(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return lower(trim(value));
  }
  return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  std::string label = charset_of(content_type);
  // No label means UTF-8; an unknown label tries iconv, and if iconv refuses it the body is read
  // as UTF-8 too.
  switch (label.empty() ? Encoding::Utf8 : encoding_for_label(label)) {
    case Encoding::Utf8:
      return utf8_lossy(body);
    case Encoding::Windows1252:
      return decode_windows_1252(body);
    case Encoding::Utf16Le:
      return decode_utf16(body, true);
    case Encoding::Utf16Be:
      return decode_utf16(body, false);
    case Encoding::Other:
      break;
  }
  std::string out;
  if (decode_with_iconv(body, label, out)) return out;
  return utf8_lossy(body);
}

}  // namespace http
