/*
 * Checks worker_pool::for_each_item, which takes items from a generator until it returns nullopt
 * and runs each through a function on several threads. Every item must run exactly once, whatever
 * the count. The first failure or exception becomes the outcome and stops further hand-outs. A
 * HelperThread held inside an item takes a core away from the other items while it lives.
 */
#include "update/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(WorkerPool, RunsEveryItemOnceWhateverTheCount) {
  // Covers an empty run, one item, counts below and above a likely core count, and over a thousand
  // items.
  for (int count : {0, 1, 3, 5, 1001}) {
    // One counter per item, atomic because items run on different threads.
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
    int next = 0;
    auto outcome = worker_pool::for_each_item<int>(
        [&]() -> std::optional<int> {
          if (next == count) return std::nullopt;
          return next++;
        },
        [&](int& item) -> Result<void> {
          seen[static_cast<std::size_t>(item)].fetch_add(1);
          return ok();
        });
    ASSERT_TRUE(outcome);
    for (auto& s : seen) EXPECT_EQ(s.load(), 1) << "count " << count;
  }
}

TEST(WorkerPool, StopsHandingOutItemsAfterTheFirstFailure) {
  int next = 0;
  std::atomic<int> done{0};
  auto outcome = worker_pool::for_each_item<int>(
      [&]() -> std::optional<int> {
        if (next == 100000) return std::nullopt;
        return next++;
      },
      [&](int& item) -> Result<void> {
        done.fetch_add(1);
        if (item == 10) return fail("item 10 failed");
        return ok();
      });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "item 10 failed");
  // Only items already handed out when the failure happened were still run.
  EXPECT_LT(next, 10 + 4 * static_cast<int>(worker_pool::concurrency()) + 10);
  // Every item handed out was run, even after the failure.
  EXPECT_EQ(done.load(), next);
}

TEST(WorkerPool, AnExceptionInAnItemIsAFailure) {
  bool given = false;
  auto outcome = worker_pool::for_each_item<int>(
      [&]() -> std::optional<int> {
        if (given) return std::nullopt;
        given = true;
        return 1;
      },
      [](int&) -> Result<void> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "boom");
}

TEST(WorkerPool, AnItemsHelperThreadTakesTheCoreOfAnItem) {
  const auto cores = static_cast<int>(worker_pool::concurrency());
  std::mutex mutex;
  std::condition_variable changed;
  bool helper_taken = false;
  std::atomic<bool> holding{false};
  std::atomic<int> running{0}, most_while_held{0};
  int next = 0;
  auto outcome = worker_pool::for_each_item<int>(
      [&]() -> std::optional<int> {
        // Item 1 may already be on its way when item 0 takes its helper; every later one is
        // handed out knowing of the helper.
        if (next == 2) {
          std::unique_lock lock(mutex);
          // Blocks the generator until item 0 holds its helper, so items from 2 on are handed out
          // while it is held.
          changed.wait(lock, [&] { return helper_taken; });
        }
        if (next == 2000) return std::nullopt;
        return next++;
      },
      [&](int& item) -> Result<void> {
        // Item 1 may have started before the helper existed, so it returns at once and is not
        // counted.
        if (item == 1) return ok();
        // The count includes item 0 itself while it sleeps.
        int now = running.fetch_add(1) + 1;
        if (item == 0) {
          worker_pool::HelperThread helper;
          holding = true;
          {
            std::lock_guard lock(mutex);
            helper_taken = true;
          }
          changed.notify_all();
          // Holds the helper for 100 ms while the others run.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          holding = false;
        } else {
          if (holding) {
            int seen = most_while_held.load();
            // Raises most_while_held to now unless another thread already stored a larger value.
            while (now > seen && !most_while_held.compare_exchange_weak(seen, now)) {
            }
          }
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        running.fetch_sub(1);
        return ok();
      });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(next, 2000);
  // With 8 cores, item 0 and its helper leave room for 6 others, so the count reaches at most 7;
  // max keeps the bound at 1 on a single core.
  EXPECT_LE(most_while_held.load(), std::max(1, cores - 1));
}

}  // namespace
