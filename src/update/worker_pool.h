#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_pipeline.h>

#include "runtime/result.h"

// The data-parallel worker pool: oneTBB's process-wide pool, used through a pipeline whose
// serial first stage hands out one item at a time to whichever worker asks, and whose
// parallel second stage does the work. (Not parallel_for_each over an input iterator: this
// oneTBB destroys partly filled blocks twice.) The pipeline also stops exactly where we
// want: once an item has failed, no further item is taken, and items already in progress
// finish.
//
// ThreadSanitizer cannot see the hand-overs inside the oneTBB library, which is not
// instrumented, so the pool marks the order it guarantees: the caller's setup before every
// stage, one call of `next` before the following one, an item's taking before its work, and
// every stage call before the caller goes on. Work on different items stays unordered, as it is.
// (The TSan build also leaves oneTBB's inlined templates uninstrumented.)
namespace worker_pool {

std::size_t concurrency();

namespace detail {

// No-ops outside ThreadSanitizer builds.
void mark_release(const void* sync);
void mark_acquire(const void* sync);

struct FailureState {
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::optional<Error> first;

  void record(Error error) {
    std::lock_guard lock(mutex);
    if (!first) first = std::move(error);
    failed.store(true, std::memory_order_release);
  }
};

// The items a run has handed out and not finished, and the helper threads its workers run.
struct Occupancy {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t in_flight = 0;
  std::size_t helpers = 0;

  // Waits until a core is free for one more item. Only while a helper runs can the cores be
  // taken without an item for each; that helper's item is being worked on and ends by
  // itself, so the wait always ends.
  void wait_for_core(std::size_t cores) {
    std::unique_lock lock(mutex);
    freed.wait(lock, [&] { return helpers == 0 || in_flight + helpers < cores; });
  }
  void change(std::size_t& count, bool up) {
    {
      std::lock_guard lock(mutex);
      up ? ++count : --count;
    }
    if (!up) freed.notify_all();
  }
};

// The run whose item this thread is working on, if any.
Occupancy*& current_occupancy();

}  // namespace detail

// Held by a worker for as long as another thread helps with its item (the kernel's worker
// that reads a large file ahead of its digest). Meanwhile the pool hands out one item fewer,
// so that the helper does not take its core from the workers, the one it helps among them.
// Outside a worker of the pool it does nothing.
class HelperThread {
 public:
  HelperThread() : m_occupancy(detail::current_occupancy()) {
    if (m_occupancy != nullptr) m_occupancy->change(m_occupancy->helpers, true);
  }
  ~HelperThread() {
    if (m_occupancy != nullptr) m_occupancy->change(m_occupancy->helpers, false);
  }
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

 private:
  detail::Occupancy* m_occupancy;
};

// Runs `work(Item&) -> Result<void>` on every item that `next() -> std::optional<Item>`
// yields (nothing: the end). `next` is called one call at a time, `work` on many threads at
// once. Blocks the calling thread until every taken item is done. Returns the failure of
// one failed item, or success.
template <class Item, class Next, class Work>
Result<void> for_each_item(Next&& next, Work&& work) {
  detail::FailureState failure;
  detail::Occupancy occupancy;
  const std::size_t cores = concurrency();
  const int setup = 0, input_order = 0, finished = 0;
  detail::mark_release(&setup);

  auto take = [&](oneapi::tbb::flow_control& control) -> Item* {
    if (failure.failed.load(std::memory_order_acquire)) {
      control.stop();
      return nullptr;
    }
    std::optional<Item> item;
    try {
      item = next();
    } catch (const std::exception& e) {
      failure.record(fail(e.what()));
    } catch (...) {
      failure.record(fail("worker pool input failed"));
    }
    if (!item) {
      control.stop();
      return nullptr;
    }
    return new Item(std::move(*item));
  };
  auto input = [&](oneapi::tbb::flow_control& control) -> Item* {
    detail::mark_acquire(&setup);
    detail::mark_acquire(&input_order);
    occupancy.wait_for_core(cores);
    Item* taken = take(control);
    if (taken != nullptr) occupancy.change(occupancy.in_flight, true);
    detail::mark_release(&input_order);
    if (taken != nullptr) detail::mark_release(taken);
    detail::mark_release(&finished);
    return taken;
  };
  auto process = [&](Item* raw) {
    if (raw == nullptr) return;
    detail::mark_acquire(&setup);
    detail::mark_acquire(raw);
    std::unique_ptr<Item> item(raw);
    auto& current = detail::current_occupancy();
    auto* outer = std::exchange(current, &occupancy);
    try {
      Result<void> outcome = work(*item);
      if (!outcome) failure.record(std::move(outcome).take_error());
    } catch (const std::exception& e) {
      failure.record(fail(e.what()));
    } catch (...) {
      failure.record(fail("worker pool item failed"));
    }
    current = outer;
    item.reset();
    occupancy.change(occupancy.in_flight, false);
    detail::mark_release(&finished);
  };

  oneapi::tbb::parallel_pipeline(
      cores * 2,
      oneapi::tbb::make_filter<void, Item*>(oneapi::tbb::filter_mode::serial_in_order, input) &
          oneapi::tbb::make_filter<Item*, void>(oneapi::tbb::filter_mode::parallel, process));

  detail::mark_acquire(&finished);
  std::lock_guard lock(failure.mutex);
  if (failure.first) return *failure.first;
  return ok();
}

}  // namespace worker_pool
