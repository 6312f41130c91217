#include "runtime/blocking_pool.h"

namespace runtime {

BlockingPool::BlockingPool(std::size_t max_threads) : m_max_threads(max_threads) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (auto& thread : m_threads) thread.join();
}

void BlockingPool::submit(UniqueFunction<void()> job) {
  std::lock_guard lock(m_mutex);
  m_jobs.push_back(std::move(job));
  // Each queued job needs an idle thread of its own, or a new one.
  if (m_idle >= m_jobs.size()) {
    m_wake.notify_one();
  } else if (m_threads.size() < m_max_threads) {
    try {
      m_threads.emplace_back([this] { work(); });
    } catch (...) {
      // A job is either handed over or, with the error, not at all: the caller takes a
      // refusal to mean that the job never runs.
      m_jobs.pop_back();
      throw;
    }
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(m_mutex);
  return m_threads.size();
}

void BlockingPool::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    ++m_idle;
    m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
    --m_idle;
    if (m_jobs.empty()) return;  // stopping, nothing left
    auto job = std::move(m_jobs.front());
    m_jobs.pop_front();
    lock.unlock();
    job();
    job = {};
    lock.lock();
  }
}

BlockingPool& blocking_pool() {
  // Never destroyed: jobs still running at exit are abandoned with the process.
  static auto* pool = new BlockingPool();
  return *pool;
}

}  // namespace runtime
