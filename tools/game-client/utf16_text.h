#pragma once

#include <cstdint>
#include <span>
#include <string>

// UTF-16LE bytes (as the launcher sends texts) as UTF-8 for printing. An unpaired
// surrogate or a trailing odd byte becomes U+FFFD.
std::string utf8_from_utf16le(std::span<const std::uint8_t> bytes);

// Every byte as two upper-case hexadecimal digits, without separators.
std::string hex_of(std::span<const std::uint8_t> bytes);
