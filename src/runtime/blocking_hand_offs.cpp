#include "runtime/blocking_hand_offs.h"

namespace runtime {

boost::asio::execution_context::id BlockingHandOffs::id;

BlockingHandOffs::BlockingHandOffs(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

void BlockingHandOffs::begin() {
  std::lock_guard lock(m_mutex);
  ++m_count;
}

void BlockingHandOffs::end() {
  // Notified under the lock: the waiter may destroy this object as soon as it sees zero.
  std::lock_guard lock(m_mutex);
  if (--m_count == 0) m_none.notify_all();
}

void BlockingHandOffs::wait_until_none() {
  std::unique_lock lock(m_mutex);
  m_none.wait(lock, [this] { return m_count == 0; });
}

}  // namespace runtime
