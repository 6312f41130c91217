#include "runtime/memory_areas.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// An array that grows past a megabyte moves from the allocator's own blocks into huge pages,
// and back when it shrinks: every block must go back the way it came (the sanitizer builds
// tell a block freed the wrong way), and the elements must arrive whole.
TEST(LargeArray, KeepsItsElementsAsItMovesIntoHugePagesAndBack) {
  LargeArray<std::uint64_t> values;
  const std::uint64_t count = (std::uint64_t{3} << 20) / sizeof(std::uint64_t);
  for (std::uint64_t i = 0; i < count; ++i) values.push_back(i);
  for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(values[i], i);

  values.resize(1000);
  values.shrink_to_fit();
  for (std::uint64_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i);

  LargeArray<std::uint64_t>(count, 7).swap(values);
  EXPECT_EQ(values.size(), count);
  EXPECT_EQ(values.back(), 7u);
}

}  // namespace
