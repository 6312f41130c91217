#include "update/worker_pool.h"

#include <oneapi/tbb/task_arena.h>

namespace worker_pool {

std::size_t concurrency() {
  auto threads = oneapi::tbb::this_task_arena::max_concurrency();
  return threads < 1 ? 1 : static_cast<std::size_t>(threads);
}

}  // namespace worker_pool
