#pragma once

#include <atomic>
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
// The hand-overs between stages go through our own atomics and mutex as well as oneTBB's,
// so that ThreadSanitizer, which cannot see inside the uninstrumented library, sees them.
namespace worker_pool {

std::size_t concurrency();

namespace detail {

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

template <class Item>
struct Slot {
  std::atomic<bool> published{false};
  std::optional<Item> item;
};

}  // namespace detail

// Runs `work(Item&) -> Result<void>` on every item that `next() -> std::optional<Item>`
// yields (nothing: the end). `next` is called one call at a time, `work` on many threads at
// once. Blocks the calling thread until every taken item is done. Returns the failure of
// one failed item, or success.
template <class Item, class Next, class Work>
Result<void> for_each_item(Next&& next, Work&& work) {
  detail::FailureState failure;
  std::mutex input_mutex;
  std::atomic<std::size_t> completed{0};
  { std::lock_guard publish_setup(input_mutex); }

  using SlotPointer = detail::Slot<Item>*;
  auto input = [&](oneapi::tbb::flow_control& control) -> SlotPointer {
    std::lock_guard lock(input_mutex);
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
    auto slot = std::make_unique<detail::Slot<Item>>();
    slot->item = std::move(item);
    slot->published.store(true, std::memory_order_release);
    return slot.release();
  };
  auto process = [&](SlotPointer raw) {
    std::unique_ptr<detail::Slot<Item>> slot(raw);
    if (!slot || !slot->published.load(std::memory_order_acquire)) return;
    try {
      Result<void> outcome = work(*slot->item);
      if (!outcome) failure.record(std::move(outcome).take_error());
    } catch (const std::exception& e) {
      failure.record(fail(e.what()));
    } catch (...) {
      failure.record(fail("worker pool item failed"));
    }
    slot.reset();
    completed.fetch_add(1, std::memory_order_acq_rel);
  };

  oneapi::tbb::parallel_pipeline(
      concurrency() * 2,
      oneapi::tbb::make_filter<void, SlotPointer>(oneapi::tbb::filter_mode::serial_in_order,
                                                  input) &
          oneapi::tbb::make_filter<SlotPointer, void>(oneapi::tbb::filter_mode::parallel, process));

  completed.load(std::memory_order_acquire);
  std::lock_guard lock(failure.mutex);
  if (failure.first) return *failure.first;
  return ok();
}

}  // namespace worker_pool
