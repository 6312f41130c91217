#include "kelvoralib/server_list_ipv4.h"

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  std::uint32_t address = 0;
  std::size_t index = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (index >= text.size() || text[index] != '.') return std::nullopt;
      ++index;
    }
    const std::size_t start = index;
    unsigned value = 0;
    while (index < text.size() && text[index] >= '0' && text[index] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[index] - '0');
      ++index;
      if (index - start > 3) return std::nullopt;
    }
    const std::size_t digits = index - start;
    if (digits == 0 || value > 255) return std::nullopt;
    if (digits > 1 && text[start] == '0') return std::nullopt;
    address = (address << 8) | value;
  }
  if (index != text.size()) return std::nullopt;
  return address;
}
