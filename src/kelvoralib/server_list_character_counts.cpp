/*
 * Parses the character-count text. read_character_counts splits at the first bar into the
 * last-server text and a comma list. The list's first piece becomes the last-server id, and all
 * pieces are paired by parse_character_counts into id-to-count entries, with parse_decimal_u32
 * checking every number.
 */
#include "kelvoralib/server_list_character_counts.h"

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit in 64 bits, so "4294967296" fails on its last digit before anything
    // can wrap.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::map<std::uint32_t, std::uint32_t> parse_character_counts(
    const std::vector<std::string_view>& pieces) {
  std::map<std::uint32_t, std::uint32_t> counts;
  // Written as i + 1 < size, so an empty list never underflows and an unpaired last piece is
  // dropped.
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    const auto id = parse_decimal_u32(pieces[i]);
    const auto count = parse_decimal_u32(pieces[i + 1]);
    if (id && count) counts.insert_or_assign(*id, *count);
  }
  return counts;
}

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

}  // namespace

CharacterCounts read_character_counts(std::string_view text) {
  CharacterCounts result;
  const std::size_t bar = text.find('|');
  result.last_server = std::string(text.substr(0, bar));
  if (bar == std::string_view::npos) {
    result.last_server_id = default_last_server_id;
    return result;
  }
  std::string_view field = text.substr(bar + 1);
  field = field.substr(0, field.find('|'));  // anything after a second bar is ignored
  if (field.empty()) {
    result.last_server_id = default_last_server_id;
    return result;
  }
  const std::vector<std::string_view> pieces = split(field, ',');
  // The first piece is both the last-server id and the first id of a pair: "A|7,3,9" gives id 7
  // and counts {7:3}, with 9 unpaired.
  result.last_server_id = parse_decimal_u32(pieces.front()).value_or(0);
  result.counts = parse_character_counts(pieces);
  return result;
}
