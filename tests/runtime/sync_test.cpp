#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "runtime/async_mutex.h"
#include "runtime/notify.h"
#include "runtime/task_runtime.h"
#include "runtime/watch.h"

namespace runtime {
namespace {

TEST(AsyncMutex, AdmitsOneHolderAtATimeAcrossSuspensions) {
  Runtime rt(4);
  AsyncMutex<int> mutex(0);
  std::atomic<int> inside{0}, overlaps{0};
  auto worker = [&]() -> Task<void> {
    for (int i = 0; i < 500; ++i) {
      auto guard = co_await mutex.lock();
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      int before = *guard;
      if (i % 50 == 0) co_await sleep_for(std::chrono::microseconds(50));
      *guard = before + 1;
      inside.fetch_sub(1);
    }
  };
  std::vector<std::future<void>> done;
  for (int t = 0; t < 8; ++t) {
    auto promise = std::make_shared<std::promise<void>>();
    done.push_back(promise->get_future());
    rt.spawn(worker(), [promise](std::exception_ptr) { promise->set_value(); });
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(**mutex.try_lock(), 4000);
}

TEST(Watch, PublishFailsAndKeepsTheValueWithoutReceivers) {
  WatchSender<bool> sender(false);
  EXPECT_FALSE(sender.send(true));
  auto receiver = sender.subscribe();
  EXPECT_FALSE(receiver.borrow());
  EXPECT_TRUE(sender.send(true));
  EXPECT_TRUE(receiver.borrow());
  EXPECT_TRUE(sender.subscribe().borrow());
  EXPECT_EQ(sender.receiver_count(), 1u);
}

TEST(Notify, StoresOnePermitForTheNextWaiter) {
  // One worker runs its tasks in the order they were started, each up to its first wait.
  Runtime rt(1);
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // permits do not add up
  rt.block_on(notify.notified());
  std::atomic<bool> woke{false};
  std::promise<void> done;
  rt.spawn(
      [](Notify& n, std::atomic<bool>& woke) -> Task<void> {
        co_await n.notified();
        woke = true;
      }(notify, woke),
      [&done](std::exception_ptr) { done.set_value(); });
  // Once a task started after the waiter has run, the waiter waits: the permit is used up.
  rt.block_on([]() -> Task<void> { co_return; }());
  EXPECT_FALSE(woke.load());
  std::thread([&] { notify.notify_one(); }).join();
  done.get_future().get();
  EXPECT_TRUE(woke.load());
}

TEST(SpawnBlocking, RunsOffTheRuntimeAndCarriesValuesAndExceptions) {
  Runtime rt(1);
  auto caller = std::this_thread::get_id();
  auto ran_on = rt.block_on([]() -> Task<std::thread::id> {
    co_return co_await spawn_blocking([] { return std::this_thread::get_id(); });
  }());
  EXPECT_NE(ran_on, caller);
  EXPECT_THROW(rt.block_on([]() -> Task<int> {
    co_return co_await spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  }()),
               std::runtime_error);
}

TEST(SpawnBlocking, ManyWaitsDoNotStarveARuntimeOfOneWorker) {
  Runtime rt(1);
  auto total = rt.block_on([]() -> Task<int> {
    std::vector<std::shared_ptr<std::promise<int>>> parts;
    int sum = 0;
    for (int i = 0; i < 32; ++i) {
      sum += co_await spawn_blocking([i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return i;
      });
    }
    co_return sum;
  }());
  EXPECT_EQ(total, 31 * 32 / 2);
}

// The job's thread is still posting the completion when the task, and with it block_on,
// may already be over; the runtime is destroyed right then, again and again. Under
// ThreadSanitizer a post into a destroyed pool shows as a race or a use after free.
TEST(SpawnBlocking, ARuntimeDestroyedRightAfterTheJobsResultIsNeverTouchedByTheJob) {
  for (int i = 0; i < 500; ++i) {
    Runtime rt(1);
    ASSERT_EQ(
        rt.block_on([i]() -> Task<int> { co_return co_await spawn_blocking([i] { return i; }); }()),
        i);
  }
}

// A task abandoned while its job still runs: destroying the runtime waits for the job's
// hand-over instead of leaving it to post into freed memory.
TEST(SpawnBlocking, DestroyingARuntimeWaitsForTheJobsStillRunning) {
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> job_ended{false};
    std::promise<void> started;
    {
      Runtime rt(1);
      rt.spawn([](std::promise<void>& started, std::atomic<bool>& job_ended) -> Task<void> {
        co_await spawn_blocking([&] {
          started.set_value();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          job_ended = true;
        });
      }(started, job_ended));
      started.get_future().wait();
    }
    EXPECT_TRUE(job_ended) << i;
  }
}

// Two jobs handed over together run at the same time: each waits to see the other begun.
// The task resumes once both have ended, also when one throws; the runtime can be
// destroyed at once afterwards, again and again.
// A job started at once runs beside the task: it has begun before the task awaits it, it
// has not ended while it waits for the task, and it may end before or after the task comes
// to wait. The runtime is destroyed right after,
// again and again, and the job never touches it then.
TEST(StartBlocking, RunsBesideTheTaskAndHandsItsResultOverWhenAwaited) {
  for (int i = 0; i < 300; ++i) {
    Runtime rt(1);
    auto value = rt.block_on([](int i) -> Task<int> {
      std::atomic<int> step{0};
      auto job = start_blocking([&step, i] {
        step = 1;
        step.notify_all();
        step.wait(1);  // until the task has seen it begin
        return i;
      });
      step.wait(0);
      if (job.ended()) throw std::logic_error("ended before it was let go on");
      step = 2;
      step.notify_all();
      co_return co_await job.result();
    }(i));
    ASSERT_EQ(value, i);
  }
  Runtime rt(1);
  EXPECT_THROW(rt.block_on([]() -> Task<int> {
    auto job = start_blocking([]() -> int { throw std::runtime_error("boom"); });
    co_return co_await job.result();
  }()),
               std::runtime_error);
}

TEST(SpawnBlocking, TwoJobsTogetherRunAtOnceAndEndBeforeTheTaskGoesOn) {
  for (int i = 0; i < 200; ++i) {
    Runtime rt(1);
    std::atomic<int> begun{0};
    auto meet = [&begun] {
      ++begun;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (begun < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      return begun == 2;
    };
    auto [first, second] = rt.block_on(spawn_blocking_together(meet, meet));
    ASSERT_TRUE(first && second) << i;
  }
  Runtime rt(1);
  std::atomic<bool> slow_ended{false};
  EXPECT_THROW(rt.block_on(spawn_blocking_together(
                   []() -> int { throw std::runtime_error("boom"); },
                   [&] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                     slow_ended = true;
                     return 0;
                   })),
               std::runtime_error);
  EXPECT_TRUE(slow_ended);
}

}  // namespace
}  // namespace runtime
