/*
 * Supplies the pool's out-of-line parts: the ThreadSanitizer marks, the per-thread pointer to the
 * run being worked on, and the thread count that oneTBB's arena allows.
 */
#include "update/worker_pool.h"

#include <oneapi/tbb/task_arena.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WRENFALL_THREAD_SANITIZER 1
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif
#endif

namespace worker_pool {

namespace detail {

void mark_release([[maybe_unused]] const void* sync) {
#ifdef WRENFALL_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(sync));
#endif
}

void mark_acquire([[maybe_unused]] const void* sync) {
#ifdef WRENFALL_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(sync));
#endif
}

Occupancy*& current_occupancy() {
  // Per thread, so that a HelperThread finds the run of the item its own thread is working on. It
  // is null outside a worker.
  static thread_local Occupancy* occupancy = nullptr;
  return occupancy;
}

}  // namespace detail

std::size_t concurrency() {
  auto threads = oneapi::tbb::this_task_arena::max_concurrency();
  return threads < 1 ? 1 : static_cast<std::size_t>(threads);
}

}  // namespace worker_pool
