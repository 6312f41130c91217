#pragma once

#include <mutex>

#include "runtime/task.h"
#include "runtime/wait_list.h"

namespace runtime {

// Wakes one waiting task; with nobody waiting, the permit is stored and the next wait
// returns at once. Any thread may notify.
class Notify {
 public:
  void notify_one() {
    std::lock_guard lock(m_mutex);
    m_permit = true;
    m_waiters.wake_one();
  }

  Task<void> notified() {
    for (;;) {
      {
        std::lock_guard lock(m_mutex);
        if (m_permit) {
          m_permit = false;
          co_return;
        }
      }
      co_await wait_on(m_mutex, m_waiters, [this] { return m_permit; });
    }
  }

 private:
  std::mutex m_mutex;
  bool m_permit = false;
  WaitList m_waiters;
};

}  // namespace runtime
