#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runtime/blocking_hand_offs.h"
#include "runtime/blocking_pool.h"
#include "runtime/task.h"

namespace runtime {

// A multi-threaded runtime for coroutines. Tasks are never spawned detached without a
// completion: an exception escaping a task is reported, not swallowed.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = default_thread_count());
  // Stops the workers (tasks not yet ended are abandoned), then waits until every blocking
  // job started from its tasks has handed its result back: a job never touches a runtime
  // that is gone, so destroying one waits for jobs that are still running.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static std::size_t default_thread_count();

  Executor executor() { return m_pool.get_executor(); }

  // Starts `task`; `done(std::exception_ptr)` or `done(std::exception_ptr, T)` runs on a
  // worker when it ends (asio then needs a default-constructible T).
  template <class T, class Done>
  void spawn(Task<T> task, Done done) {
    boost::asio::co_spawn(m_pool, std::move(task), std::move(done));
  }

  // Starts `task` without a result; an escaping exception is written to standard error.
  void spawn(Task<void> task);

  // Runs `task` to its end and returns its value, rethrowing what escaped it. Never call
  // from one of this runtime's own workers.
  template <class T>
  T block_on(Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    // The task's value travels through the promise, so T needs no default constructor.
    auto run = [](Task<T> task, std::promise<T>& promise) -> Task<void> {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        promise.set_value();
      } else {
        promise.set_value(co_await std::move(task));
      }
    };
    spawn(run(std::move(task), promise), [&promise](std::exception_ptr error) {
      if (error) promise.set_exception(error);
    });
    return future.get();
  }

 private:
  boost::asio::thread_pool m_pool;
};

// The shell's task runtime: command tasks, the launch task and the page log relay. Created
// on first use, lives until the process exits.
Runtime& shell_runtime();

namespace detail {
template <class R>
struct BlockingOutcome {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct BlockingOutcome<void> {
  std::exception_ptr error;
};
}  // namespace detail

// Runs `function` on the blocking pool and resumes the calling task on its own executor
// with the result; an exception thrown by `function` is rethrown in the task.
template <class F>
auto spawn_blocking(F function) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto outcome = std::make_shared<detail::BlockingOutcome<R>>();
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&function, outcome](auto handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto& hand_offs = boost::asio::use_service<BlockingHandOffs>(boost::asio::query(
            executor, boost::asio::execution::context_as<boost::asio::execution_context&>));
        hand_offs.begin();
        try {
          blocking_pool().submit([function = std::move(function), outcome,
                                  handler = std::move(handler), executor, &hand_offs]() mutable {
            try {
              if constexpr (std::is_void_v<R>) {
                function();
              } else {
                outcome->value.emplace(function());
              }
            } catch (...) {
              outcome->error = std::current_exception();
            }
            {
              // Moved out, so that nothing of the runtime is left with this job once the
              // hand-over below is over.
              auto resume = std::move(handler);
              auto resume_on = std::move(executor);
              boost::asio::post(resume_on, std::move(resume));
            }
            hand_offs.end();
          });
        } catch (...) {
          hand_offs.end();
          throw;
        }
      },
      boost::asio::use_awaitable);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

// Suspends the calling task for `duration` without holding a worker.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace runtime
