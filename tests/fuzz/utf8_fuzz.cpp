// The one UTF-8 reader of the code base, against a decoder written here from the Unicode
// standard's table of well-formed sequences: the same validity, the same replacement of
// each maximal ill-formed stretch by one U+FFFD, and every character written back read as
// itself.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/utf8.h"

namespace {

struct Range {
  unsigned char low, high;
};

// Unicode's table 3-7: for each lead byte, the ranges of the bytes that follow it.
std::vector<Range> following_ranges(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {{0x80, 0xBF}};
  if (lead == 0xE0) return {{0xA0, 0xBF}, {0x80, 0xBF}};
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    return {{0x80, 0xBF}, {0x80, 0xBF}};
  }
  if (lead == 0xED) return {{0x80, 0x9F}, {0x80, 0xBF}};
  if (lead == 0xF0) return {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}};
  if (lead >= 0xF1 && lead <= 0xF3) return {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}};
  if (lead == 0xF4) return {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}};
  return {};
}

std::string reference_lossy(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    std::vector<Range> ranges = following_ranges(lead);
    std::size_t matched = 0;
    while (matched < ranges.size() && i + 1 + matched < bytes.size()) {
      auto next = static_cast<unsigned char>(bytes[i + 1 + matched]);
      if (next < ranges[matched].low || next > ranges[matched].high) break;
      ++matched;
    }
    if (!ranges.empty() && matched == ranges.size()) {
      out.append(bytes.substr(i, 1 + matched));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += 1 + matched;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);
  bool valid = fuzz::is_valid_utf8(bytes);
  fuzz::require(is_valid_utf8(bytes) == valid, "the reader and the standard disagree on validity");
  std::string lossy = utf8_lossy(bytes);
  fuzz::require(lossy == reference_lossy(bytes), "replaced other stretches than the standard");
  if (valid) fuzz::require(lossy == bytes, "valid UTF-8 was changed");

  // Each four bytes as a character: written and read back, when it is one.
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    char32_t code = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) |
                    (static_cast<char32_t>(data[i + 3]) << 24);
    code %= 0x110000;
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    std::string written;
    append_utf8(written, code);
    Utf8Sequence read = read_utf8_sequence(written, 0);
    fuzz::require(read.valid && read.code_point == code && read.length == written.size(),
                  "a character written does not read back as itself");
  }
  return 0;
}
