#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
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
#include "runtime/unique_function.h"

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
  // A job without a value leaves nothing but its error.
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;

  template <class F>
  void run(F& function) {
    try {
      if constexpr (std::is_void_v<R>) {
        function();
      } else {
        value.emplace(function());
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
  R take() {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) return std::move(*value);
  }
};

// Runs `jobs` on the blocking pool, all at once, and resumes the awaiting task on its own
// executor once every one has ended. `outcomes` holds what each job left, and why a job
// could not be handed over.
template <class Outcomes, class... Jobs>
auto on_blocking_pool(std::shared_ptr<Outcomes> outcomes, Jobs... jobs) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [... jobs = std::move(jobs), outcomes, count = sizeof...(Jobs)](auto handler) mutable {
        auto executor = boost::asio::get_associated_executor(handler);
        auto& hand_offs = boost::asio::use_service<BlockingHandOffs>(boost::asio::query(
            executor, boost::asio::execution::context_as<boost::asio::execution_context&>));
        struct Waiting {
          Waiting(std::size_t jobs, decltype(handler) handler, decltype(executor) executor)
              : left(jobs), resume(std::move(handler)), resume_on(std::move(executor)) {}
          std::atomic<std::size_t> left;
          decltype(handler) resume;
          decltype(executor) resume_on;
        };
        auto waiting = std::make_shared<Waiting>(count, std::move(handler), std::move(executor));
        // The last job to end hands the task back to its executor.
        auto ended = [waiting, &hand_offs] {
          if (waiting->left.fetch_sub(1) == 1) {
            // Moved out, so that nothing of the runtime is left with a job once the
            // hand-over below is over.
            auto resume = std::move(waiting->resume);
            auto resume_on = std::move(waiting->resume_on);
            boost::asio::post(resume_on, std::move(resume));
          }
          hand_offs.end();
        };
        auto submit = [&](auto& job) {
          hand_offs.begin();
          try {
            blocking_pool().submit([job = std::move(job), ended]() mutable {
              job();
              ended();
            });
          } catch (...) {
            // A job that could not be handed over has ended; the task learns why.
            if (!outcomes->refused) outcomes->refused = std::current_exception();
            ended();
          }
        };
        (submit(jobs), ...);
      },
      boost::asio::use_awaitable);
}
}  // namespace detail

// Runs `function` on the blocking pool and resumes the calling task on its own executor
// with the result; an exception thrown by `function` is rethrown in the task.
template <class F>
auto spawn_blocking(F function) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  struct Outcomes {
    detail::BlockingOutcome<R> only;
    std::exception_ptr refused;
  };
  auto outcomes = std::make_shared<Outcomes>();
  co_await detail::on_blocking_pool(outcomes,
                                    [&function, outcomes] { outcomes->only.run(function); });
  if (outcomes->refused) std::rethrow_exception(outcomes->refused);
  co_return outcomes->only.take();
}

// Runs `first` and `second` on the blocking pool at the same time and resumes the calling
// task when both have ended, with both results; an exception thrown by either is rethrown
// in the task, once both have ended.
template <class F, class G>
auto spawn_blocking_together(F first, G second)
    -> Task<std::pair<std::invoke_result_t<F&>, std::invoke_result_t<G&>>> {
  struct Outcomes {
    detail::BlockingOutcome<std::invoke_result_t<F&>> first;
    detail::BlockingOutcome<std::invoke_result_t<G&>> second;
    std::exception_ptr refused;
  };
  auto outcomes = std::make_shared<Outcomes>();
  co_await detail::on_blocking_pool(
      outcomes, [&first, outcomes] { outcomes->first.run(first); },
      [&second, outcomes] { outcomes->second.run(second); });
  if (outcomes->refused) std::rethrow_exception(outcomes->refused);
  auto first_value = outcomes->first.take();
  co_return std::pair(std::move(first_value), outcomes->second.take());
}

// A job started on the blocking pool at once, whose result a task awaits later: work that
// needs nothing of what the task does meanwhile goes on beside it. The task awaits
// `result()` on every way out, so that no job outlives what it was started for.
template <class R>
class BlockingJob {
 public:
  struct State {
    std::mutex mutex;
    bool ended = false;
    detail::BlockingOutcome<R> outcome;
    std::exception_ptr refused;
    // Set while a task waits for the end: posts the task's resumption.
    UniqueFunction<void()> resume;
  };

  explicit BlockingJob(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  // Whether the job has ended, so that its result is there without waiting.
  bool ended() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->ended;
  }

  // Once the job has ended: its result, or what it threw, rethrown here (as is a refusal
  // of the pool to run it).
  Task<R> result() {
    auto state = m_state;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [state](auto handler) {
          auto executor = boost::asio::get_associated_executor(handler);
          std::unique_lock lock(state->mutex);
          if (state->ended) {
            lock.unlock();
            boost::asio::post(executor, std::move(handler));
            return;
          }
          // The job hands the task back from its own thread: the runtime is destroyed only
          // once that hand-over is over (see `BlockingHandOffs`).
          auto& hand_offs = boost::asio::use_service<BlockingHandOffs>(boost::asio::query(
              executor, boost::asio::execution::context_as<boost::asio::execution_context&>));
          hand_offs.begin();
          state->resume = [handler = std::move(handler), executor, &hand_offs]() mutable {
            boost::asio::post(executor, std::move(handler));
            hand_offs.end();
          };
        },
        boost::asio::use_awaitable);
    if (state->refused) std::rethrow_exception(state->refused);
    co_return state->outcome.take();
  }

 private:
  std::shared_ptr<State> m_state;
};

template <class F>
auto start_blocking(F function) -> BlockingJob<std::invoke_result_t<F&>> {
  using Job = BlockingJob<std::invoke_result_t<F&>>;
  auto state = std::make_shared<typename Job::State>();
  try {
    blocking_pool().submit([state, function = std::move(function)]() mutable {
      state->outcome.run(function);
      UniqueFunction<void()> resume;
      {
        std::lock_guard lock(state->mutex);
        state->ended = true;
        resume = std::move(state->resume);
      }
      if (resume) resume();
    });
  } catch (...) {
    std::lock_guard lock(state->mutex);
    state->refused = std::current_exception();
    state->ended = true;
  }
  return Job(std::move(state));
}

// Suspends the calling task for `duration` without holding a worker.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace runtime
