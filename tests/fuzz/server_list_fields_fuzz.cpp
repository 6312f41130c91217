// The small readers inside the server list: the character-count text, the IPv4 address, the
// decimal numbers and the UTF-16LE form of every text. A strict address and a number read
// back from their canonical form; valid UTF-8 survives the UTF-16LE form unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fuzz_support.h"
#include "kelvoralib/server_list_character_counts.h"
#include "kelvoralib/server_list_ipv4.h"
#include "kelvoralib/utf16le.h"

namespace {

void check_ipv4(std::string_view text) {
  auto address = parse_ipv4(text);
  if (!address) return;
  std::string canonical = fmt::format("{}.{}.{}.{}", *address >> 24, (*address >> 16) & 0xFF,
                                      (*address >> 8) & 0xFF, *address & 0xFF);
  fuzz::require(canonical == text, "an accepted address that is not in its one written form");
}

void check_decimal(std::string_view text) {
  auto number = parse_decimal_u32(text);
  if (!number) return;
  // A leading '+' and all but one leading zero are dropped before the comparison, so "+007" must
  // read as 7 and "000" as 0.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  fuzz::require(std::to_string(*number) == digits, "a number that reads as another value");
}

void check_counts(std::string_view text) {
  CharacterCounts counts = read_character_counts(text);
  // When there is no bar, find returns npos and substr keeps the whole text.
  fuzz::require(counts.last_server == text.substr(0, text.find('|')),
                "the last server is not the text before the bar");
  if (text.find('|') == std::string_view::npos) {
    fuzz::require(counts.last_server_id == default_last_server_id && counts.counts.empty(),
                  "counts read from a text without a bar");
  }
}

// The code units back to UTF-8, for the valid texts that must survive unchanged.
std::string utf8_of_utf16le(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // A trailing odd byte is skipped, since the loop needs two bytes for each unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t code = bytes[i] | (bytes[i + 1] << 8);
    // A high surrogate is joined with the unit after it. For example, D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A high surrogate in the last unit is written on its own.
    if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size()) {
      std::uint32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    // Code points below 0x80, 0x800 and 0x10000 take one, two and three bytes; all larger ones
    // take four.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

void check_utf16le(std::string_view text) {
  std::vector<std::uint8_t> bytes = utf16le_bytes(text);
  fuzz::require(bytes.size() % 2 == 0, "UTF-16LE with half a code unit");
  // This runs for any input, valid UTF-8 or not: every unit between D800 and DBFF must be followed
  // by one between DC00 and DFFF, and no DC00 to DFFF unit may stand alone.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t unit = bytes[i] | (bytes[i + 1] << 8);
    bool high = unit >= 0xD800 && unit < 0xDC00;
    bool low = unit >= 0xDC00 && unit < 0xE000;
    fuzz::require(!low, "a low surrogate without its high one");
    if (high) {
      fuzz::require(i + 3 < bytes.size(), "a high surrogate at the end");
      std::uint32_t next = bytes[i + 2] | (bytes[i + 3] << 8);
      fuzz::require(next >= 0xDC00 && next < 0xE000, "a high surrogate without its low one");
      i += 2;
    }
  }
  // Only valid UTF-8 has to come back byte for byte, because bytes that are not UTF-8 have no
  // UTF-16 form that could restore them.
  if (fuzz::is_valid_utf8(text)) {
    fuzz::require(utf8_of_utf16le(bytes) == text, "valid UTF-8 changed in the UTF-16LE form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  check_counts(input);
  check_utf16le(input);
  // Each comma-separated piece goes to both the address reader and the number reader, so one input
  // exercises both.
  for (std::string_view piece : fuzz::split(input, ',')) {
    check_ipv4(piece);
    check_decimal(piece);
  }
  return 0;
}
