/*
 * lock loops over try_lock. When the lock is held, it suspends on the wait list until m_locked
 * reads false, then retries, since another task may take the lock between the wake and the retry.
 * A Guard holds the owner pointer and its destructor unlocks. A moved-from guard holds null, so
 * each lock is released exactly once.
 */
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "runtime/task.h"
#include "runtime/wait_list.h"

namespace runtime {

// A mutex whose waiters suspend instead of blocking their worker thread. It guards a value
// reached only through the guard.
template <class T>
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_owner) m_owner->unlock();
    }
    T& operator*() const { return m_owner->m_value; }
    T* operator->() const { return &m_owner->m_value; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : m_owner(owner) {}
    AsyncMutex* m_owner;
  };

  explicit AsyncMutex(T value = T{}) : m_value(std::move(value)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock() {
    for (;;) {
      if (auto guard = try_lock()) co_return std::move(*guard);
      co_await wait_on(m_mutex, m_waiters, [this] { return !m_locked; });
    }
  }

  std::optional<Guard> try_lock() {
    std::lock_guard lock(m_mutex);
    if (m_locked) return std::nullopt;
    m_locked = true;
    return Guard(this);
  }

 private:
  // Called only from a Guard's destructor, so the lock is held whenever this runs.
  void unlock() {
    std::lock_guard lock(m_mutex);
    m_locked = false;
    m_waiters.wake_one();
  }

  std::mutex m_mutex;
  bool m_locked = false;
  WaitList m_waiters;
  T m_value;
};

}  // namespace runtime
