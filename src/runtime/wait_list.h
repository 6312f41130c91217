#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include "runtime/task.h"
#include "runtime/unique_function.h"

namespace runtime {

// Tasks parked on a condition of a shared object. Every method is called with the object's
// own mutex held; a woken task is resumed on its own executor, never inline.
class WaitList {
 public:
  void push(UniqueFunction<void()> wake) { m_wakers.push_back(std::move(wake)); }
  bool empty() const { return m_wakers.empty(); }

  void wake_one() {
    if (m_wakers.empty()) return;
    auto wake = std::move(m_wakers.front());
    m_wakers.pop_front();
    wake();
  }

  void wake_all() {
    auto wakers = std::move(m_wakers);
    m_wakers.clear();
    for (auto& wake : wakers) wake();
  }

 private:
  std::deque<UniqueFunction<void()>> m_wakers;
};

// Suspends until `ready()` holds or the task is woken through `list`. `ready` is tested
// under `mutex` while registering, so a wake between the caller's own test and the
// registration cannot be lost. Wakes may be spurious: callers test their condition again.
template <class Ready>
Task<void> wait_on(std::mutex& mutex, WaitList& list, Ready ready) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&mutex, &list, &ready](auto handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        std::unique_lock lock(mutex);
        if (ready()) {
          lock.unlock();
          boost::asio::post(executor, std::move(handler));
          return;
        }
        list.push([handler = std::move(handler), executor]() mutable {
          boost::asio::post(executor, std::move(handler));
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace runtime
