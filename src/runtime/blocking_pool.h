#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/unique_function.h"

namespace runtime {

// Threads for work that blocks: a transfer, file I/O, waiting for a process, a message
// loop. It grows on demand up to a cap, because a job may hold its thread for as long as a
// game runs; idle threads wait for the next job.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Throws when the job needs a new thread and none can be made; the job then never runs.
  void submit(UniqueFunction<void()> job);
  std::size_t thread_count() const;

 private:
  void work();

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<UniqueFunction<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  std::size_t m_idle = 0;
  std::size_t m_max_threads;
  bool m_stopping = false;
};

// The process-wide blocking pool; it lives until the process exits.
BlockingPool& blocking_pool();

}  // namespace runtime
