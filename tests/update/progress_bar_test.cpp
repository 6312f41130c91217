/*
 * Checks that ProgressBar::render builds its line from four parts: the elapsed time as
 * hours:minutes:seconds, a 40-column bar of cyan '#' and blue '-', the count, and the message.
 * Also checks that inc called from four threads loses no step.
 */
#include "update/progress_bar.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

const std::string CYAN = "\x1b[36m";
const std::string BLUE = "\x1b[34m";
const std::string RESET = "\x1b[0m";

// Builds the expected bar: the filled columns and the empty columns, each wrapped in its colour
// and a reset.
std::string bar(int filled, int empty) {
  return CYAN + std::string(filled, '#') + RESET + BLUE + std::string(empty, '-') + RESET;
}

TEST(ProgressBar, RendersTheTemplate) {
  using std::chrono::seconds;
  EXPECT_EQ(ProgressBar::render(0, 10, seconds(0), ""), "[00:00:00] " + bar(0, 40) + " 0/10 ");
  // Done columns plus the leading column.
  EXPECT_EQ(ProgressBar::render(5, 10, seconds(3725), ""), "[01:02:05] " + bar(21, 19) + " 5/10 ");
  // A third of 40 columns is 13 when rounded down, and the leading column makes 14.
  EXPECT_EQ(ProgressBar::render(1, 3, seconds(59), "x"), "[00:00:59] " + bar(14, 26) + " 1/3 x");
  EXPECT_EQ(ProgressBar::render(10, 10, seconds(1), "File comparison completed"),
            "[00:00:01] " + bar(40, 0) + " 10/10 File comparison completed");
  // Nothing to do is complete; more than the length stays full.
  EXPECT_EQ(ProgressBar::render(0, 0, seconds(0), ""), "[00:00:00] " + bar(40, 0) + " 0/0 ");
  EXPECT_EQ(ProgressBar::render(12, 10, seconds(0), ""), "[00:00:00] " + bar(40, 0) + " 12/10 ");
}

TEST(ProgressBar, CountsAdvancesFromManyThreads) {
  ProgressBar progress(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) progress.inc(1);
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads of 1000 steps each must add up to exactly 4000.
  EXPECT_EQ(progress.position(), 4000u);
  progress.finish_with_message("done");
}

}  // namespace
