/*
 * Writes a duration in the largest unit it reaches (s, ms, µs or ns), exact to the nanosecond,
 * dropping trailing zeros from the fraction.
 */
#include "update/elapsed_format.h"

#include <cstdint>

#include <fmt/format.h>

namespace {

// `whole`, then the fraction `rest` of `digits` digits with trailing zeros dropped.
std::string with_fraction(std::uint64_t whole, std::uint64_t rest, int digits, const char* unit) {
  std::string text = fmt::format("{}", whole);
  if (rest != 0) {
    // The remainder is zero-padded to the unit's width so its leading zeros stay: 12'500'000ns
    // gives rest 500000, "500000", trimmed to "5", then "12.5ms".
    std::string fraction = fmt::format("{:0{}}", rest, digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += '.';
    text += fraction;
  }
  text += unit;
  return text;
}

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // A negative duration counts as zero and prints "0ns".
  auto total = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
  if (total >= 1'000'000'000)
    return with_fraction(total / 1'000'000'000, total % 1'000'000'000, 9, "s");
  if (total >= 1'000'000) return with_fraction(total / 1'000'000, total % 1'000'000, 6, "ms");
  if (total >= 1'000) return with_fraction(total / 1'000, total % 1'000, 3, "\u00b5s");
  return fmt::format("{}ns", total);
}
