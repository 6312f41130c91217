#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The text form the game client reads: UTF-16 code units, low byte first, no byte-order
// mark and no terminator. A character beyond U+FFFF becomes its surrogate pair. Bytes that
// are not valid UTF-8 become U+FFFD, as `utf8_lossy` replaces them, so no input is refused.
std::vector<std::uint8_t> utf16le_bytes(std::string_view text);
