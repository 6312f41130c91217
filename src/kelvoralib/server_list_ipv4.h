#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A strict dotted-decimal IPv4 address: four numbers 0 to 255 without leading zeros (a lone
// 0 is allowed), single dots, nothing else. a.b.c.d gives a in the highest byte.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
