/*
 * Checks that format_elapsed picks the largest unit the duration fills (s, ms, µs, else ns) and
 * prints the shortest exact decimal in it: 2,500,000,000 ns gives 2.5s, and 999,999,999 ns stays
 * below a second as 999.999999ms.
 */
#include "update/elapsed_format.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatElapsed, ShortestExactFormInTheLargestFittingUnit) {
  using std::chrono::nanoseconds;
  const std::pair<std::int64_t, const char*> cases[] = {
      {2'500'000'000, "2.5s"},
      {3'000'000'000, "3s"},
      {1'000'000'001, "1.000000001s"},
      {61'000'000'000, "61s"},
      {12'500'000, "12.5ms"},
      {1'000'000, "1ms"},
      {999'999'999, "999.999999ms"},
      {1'250, "1.25\u00b5s"},
      {1'000, "1\u00b5s"},
      {999, "999ns"},
      {0, "0ns"},
  };
  for (auto& [count, expected] : cases) {
    EXPECT_EQ(format_elapsed(nanoseconds(count)), expected) << count;
  }
}

}  // namespace
