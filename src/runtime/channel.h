#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/result.h"
#include "runtime/task.h"
#include "runtime/wait_list.h"

namespace runtime {

enum class TrySend { Sent, Full, Closed };

// The text a send reports when the receiving end is gone.
inline constexpr const char* kChannelClosed = "channel closed";

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaitList receivers;
  WaitList senders_waiting;
};
}  // namespace detail

// The sending end of a bounded channel. Copies share the channel; the channel closes for
// the receiver when the last copy goes, after the receiver has taken what is buffered.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
  Sender(const Sender& other) : m_state(other.m_state) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~Sender() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    if (--m_state->senders == 0) m_state->receivers.wake_all();
  }

  // Never waits: the value goes in, or the channel is full or closed and it is dropped.
  TrySend try_send(T value) {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->receiver_alive) return TrySend::Closed;
    if (m_state->items.size() >= m_state->capacity) return TrySend::Full;
    m_state->items.push_back(std::move(value));
    m_state->receivers.wake_one();
    return TrySend::Sent;
  }

  // Waits while the channel is full; fails with "channel closed" once the receiver is gone.
  Task<Result<void>> send(T value) {
    auto& s = *m_state;
    for (;;) {
      {
        std::lock_guard lock(s.mutex);
        if (!s.receiver_alive) co_return fail(kChannelClosed);
        if (s.items.size() < s.capacity) {
          s.items.push_back(std::move(value));
          s.receivers.wake_one();
          co_return ok();
        }
      }
      co_await wait_on(s.mutex, s.senders_waiting,
                       [&s] { return !s.receiver_alive || s.items.size() < s.capacity; });
    }
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

// The one receiving end. Dropping it closes the channel for the senders.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    m_state = std::move(other.m_state);
    return *this;
  }
  ~Receiver() { close(); }

  // The next value, or nothing once every sender is gone and the buffer is empty.
  Task<std::optional<T>> recv() {
    auto& s = *m_state;
    for (;;) {
      {
        std::lock_guard lock(s.mutex);
        if (auto value = take_locked()) co_return value;
        if (s.senders == 0) co_return std::nullopt;
      }
      co_await wait_on(s.mutex, s.receivers, [&s] { return !s.items.empty() || s.senders == 0; });
    }
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(m_state->mutex);
    return take_locked();
  }

  std::size_t size() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->items.size();
  }

 private:
  std::optional<T> take_locked() {
    auto& s = *m_state;
    if (s.items.empty()) return std::nullopt;
    std::optional<T> value(std::move(s.items.front()));
    s.items.pop_front();
    s.senders_waiting.wake_one();
    return value;
  }

  void close() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_alive = false;
    m_state->items.clear();
    m_state->senders_waiting.wake_all();
  }

  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace runtime
