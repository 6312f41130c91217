#include "runtime/task_runtime.h"

#include <cstdio>

namespace runtime {

Runtime::Runtime(std::size_t threads) : m_pool(threads) {}

Runtime::~Runtime() {
  m_pool.stop();
  m_pool.join();
  // After the join no task runs to start another job; the pool, and this service with it,
  // is destroyed only after the last job has finished posting to it.
  boost::asio::use_service<BlockingHandOffs>(m_pool).wait_until_none();
}

std::size_t Runtime::default_thread_count() {
  auto cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

void Runtime::spawn(Task<void> task) {
  spawn(std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "task failed\n");
    }
  });
}

Runtime& shell_runtime() {
  // Never destroyed: running tasks are abandoned when the process exits.
  static auto* runtime = new Runtime();
  return *runtime;
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace runtime
