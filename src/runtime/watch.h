/*
 * A single-value broadcast. The sender and every receiver share one WatchState, whose mutex guards
 * the current value and the count of live receivers. send stores a value only while that count is
 * above zero. borrow returns a copy taken under the lock.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/channel.h"
#include "runtime/result.h"

namespace runtime {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T value) : value(std::move(value)) {}
  std::mutex mutex;
  T value;
  std::size_t receivers = 0;
};
}  // namespace detail

template <class T>
class WatchReceiver;

// The sending end of a single-value broadcast. Publishing succeeds only while a receiver
// exists; otherwise it fails and the value stays as it was.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial)
      : m_state(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}

  Result<void> send(T value) {
    std::lock_guard lock(m_state->mutex);
    // The test and the store happen under the lock that receivers take to change the count, so the
    // count cannot change between them.
    if (m_state->receivers == 0) return fail(kChannelClosed);
    m_state->value = std::move(value);
    return ok();
  }

  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(m_state); }

  std::size_t receiver_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->receivers;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> m_state;
};

// Reads the channel's current value whenever asked.
template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : m_state(std::move(state)) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->receivers;
  }
  WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.m_state) {}
  // The moved-from receiver is left with a null state, so its destructor skips the decrement.
  // Moving the only receiver therefore leaves the count at 1.
  WatchReceiver(WatchReceiver&& other) noexcept : m_state(std::move(other.m_state)) {}
  // The parameter is taken by value: copying the argument raises the count, and the old state
  // leaves with `other`, whose destructor lowers it.
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~WatchReceiver() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    --m_state->receivers;
  }

  T borrow() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->value;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> m_state;
};

}  // namespace runtime
