#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the server list takes from the character-count text "<last server>|<id>,<count>,...".
// Malformed parts never fail: they give 0, 2800 or fewer counts.
struct CharacterCounts {
  std::string last_server;  // only logged
  std::uint32_t last_server_id = 0;
  std::map<std::uint32_t, std::uint32_t> counts;  // server id to character count
};

// The last-server id when the text names none.
inline constexpr std::uint32_t default_last_server_id = 2800;

CharacterCounts read_character_counts(std::string_view text);

// The pieces taken in pairs (id, count); a pair with a piece that is not a number is
// skipped, a last piece without a partner is ignored, and a later pair for the same id wins.
std::map<std::uint32_t, std::uint32_t> parse_character_counts(
    const std::vector<std::string_view>& pieces);

// An unsigned 32-bit decimal number: an optional "+", then digits only, nothing else.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);
