#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// What every fuzz target shares: a property that fails aborts the process, so that
// libFuzzer keeps the input as a crash and prints how it failed.
namespace fuzz {

[[noreturn]] inline void property_failed(std::string_view what) {
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool holds, std::string_view what) {
  if (!holds) property_failed(what);
}

// `open` + `value` + `,` + `value`… + `close`, long enough that the readers of large
// texts cut it into pieces read at once (they do from 512 KiB on), so that where the
// pieces begin falls on whatever the input holds. Only for a short input.
inline std::string repeated_in(std::string_view open, std::string_view value,
                               std::string_view close) {
  constexpr std::size_t LENGTH = std::size_t{600} << 10;
  std::string text(open);
  text.reserve(LENGTH + value.size() + close.size() + 1);
  text += value;
  while (text.size() < LENGTH) {
    text += ',';
    text += value;
  }
  text += close;
  return text;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Well-formed UTF-8 as RFC 3629 defines it; written here again so that no target checks a
// reader against the reader's own decoder.
inline bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xC2 ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF5 ? 4
                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// `text` cut at every `separator`: n separators give n + 1 pieces.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace fuzz
