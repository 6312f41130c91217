/*
 * Implements the per-thread message queue. Other threads and the socket thread add posted
 * messages, sent messages and quit requests under one mutex, then write to an eventfd so the
 * owner, blocked in wait, wakes up. The owner drains sent messages with take_sent and posted ones
 * with take_posted. A SentMessage answers its sender once, from complete or else from its
 * destructor. When a thread ends, its thread_local holder removes the thread's windows and closes
 * the queue.
 */
#include "win32/thread_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "win32/window_sockets.h"
#include "win32/window_table.h"

namespace win32 {

SentMessage::SentMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                         SendCompletion completion)
    : window(window),
      message(message),
      wparam(wparam),
      lparam(lparam),
      m_completion(std::move(completion)) {}

// A message dropped unanswered, as when close discards it, still tells its sender by completing
// with nothing.
SentMessage::~SentMessage() {
  complete(std::nullopt);
}

// lparam then points into this object, so it is valid only while this SentMessage lives; an empty
// payload gives a null lpData.
void SentMessage::hold_copy_data(ULONG_PTR data_id, std::vector<std::uint8_t> payload) {
  m_payload = std::move(payload);
  m_copy.dwData = data_id;
  m_copy.cbData = static_cast<DWORD>(m_payload.size());
  m_copy.lpData = m_payload.empty() ? nullptr : m_payload.data();
  lparam = reinterpret_cast<LPARAM>(&m_copy);
}

void SentMessage::complete(std::optional<LRESULT> result) {
  if (!m_completion) return;
  // Moved out before the call, so a second call, including the destructor's, finds nothing and
  // returns.
  auto completion = std::move(m_completion);
  m_completion = nullptr;
  completion(result);
}

// A non-blocking eventfd: a write to a full counter fails instead of blocking, and wait reads it
// only after poll reports it.
ThreadQueue::ThreadQueue() : m_wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

ThreadQueue::~ThreadQueue() {
  ::close(m_wake_fd);
}

void ThreadQueue::wake() {
  std::uint64_t one = 1;
  // A full counter still wakes the reader, so a failed write loses nothing.
  [[maybe_unused]] auto written = ::write(m_wake_fd, &one, sizeof one);
}

DWORD ThreadQueue::post(const MSG& message) {
  {
    std::lock_guard lock(m_mutex);
    // After close, nothing more is accepted.
    if (m_closed) return ERROR_INVALID_WINDOW_HANDLE;
    if (m_posted.size() >= kMaxPostedMessages) return ERROR_NOT_ENOUGH_QUOTA;
    m_posted.push_back(message);
  }
  // Woken outside the lock so the owner can take the message at once.
  wake();
  return ERROR_SUCCESS;
}

bool ThreadQueue::send(std::shared_ptr<SentMessage> message) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_sent.push_back(std::move(message));
  }
  wake();
  return true;
}

void ThreadQueue::post_quit(int exit_code) {
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_quit_code = exit_code;
  }
  wake();
}

std::shared_ptr<SentMessage> ThreadQueue::take_sent() {
  std::lock_guard lock(m_mutex);
  if (m_sent.empty()) return nullptr;
  auto message = std::move(m_sent.front());
  m_sent.pop_front();
  return message;
}

std::optional<MSG> ThreadQueue::take_posted(HWND window_filter, UINT filter_min, UINT filter_max) {
  std::lock_guard lock(m_mutex);
  // Both bounds zero means any message number; otherwise the range is inclusive, so 0x200..0x20F
  // accepts both ends.
  bool any_number = filter_min == 0 && filter_max == 0;
  // A filter of (HWND)-1 takes only messages with no window; nullptr takes messages of any window.
  HWND thread_messages_only = reinterpret_cast<HWND>(-1);
  for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
    if (window_filter == thread_messages_only
            ? it->hwnd != nullptr
            : window_filter != nullptr && it->hwnd != window_filter) {
      continue;
    }
    if (!any_number && (it->message < filter_min || it->message > filter_max)) continue;
    MSG message = *it;
    m_posted.erase(it);
    return message;
  }
  // WM_QUIT comes only when no posted message passes the filter, and once per post_quit; its exit
  // code rides in wParam.
  if (m_quit) {
    m_quit = false;
    MSG quit{};
    quit.message = WM_QUIT;
    quit.wParam = static_cast<WPARAM>(static_cast<LONG_PTR>(m_quit_code));
    quit.time = message_time();
    return quit;
  }
  return std::nullopt;
}

void ThreadQueue::drop_posted_for(HWND window) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_posted, [window](const MSG& message) { return message.hwnd == window; });
}

bool ThreadQueue::wait(int socket) {
  pollfd fds[2] = {{m_wake_fd, POLLIN, 0}, {socket, POLLIN, 0}};
  nfds_t count = socket >= 0 ? 2 : 1;
  // Blocks with no timeout until the wake-up or the socket reports something; EINTR retries and
  // any other poll error throws.
  while (::poll(fds, count, -1) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
  }
  // Reading resets the counter, so several wake calls since the last wait yield a single wake-up.
  if (fds[0].revents != 0) {
    std::uint64_t counter;
    [[maybe_unused]] auto read = ::read(m_wake_fd, &counter, sizeof counter);
  }
  // With no socket (-1), only the wake-up is watched and the result is always false.
  return count == 2 && fds[1].revents != 0;
}

void ThreadQueue::close() {
  std::deque<std::shared_ptr<SentMessage>> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_posted.clear();
    // The sent messages are moved out so their completions, which run as the last references drop,
    // do not run under m_mutex.
    dropped.swap(m_sent);
  }
  // Their senders learn here, outside the lock, that nobody will answer.
}

namespace {

// Ends a thread's windowing with the thread, as Windows does: its windows are destroyed.
struct QueueOfThread {
  std::shared_ptr<ThreadQueue> queue;

  // Runs at thread exit for the thread_local below: the thread's windows leave the table and their
  // sockets close before the queue refuses further messages.
  ~QueueOfThread() {
    if (!queue) return;
    for (HWND window : WindowTable::instance().remove_thread_windows(std::this_thread::get_id())) {
      WindowSockets::instance().close_window(window);
    }
    queue->close();
  }
};

}  // namespace

std::shared_ptr<ThreadQueue> current_queue() {
  thread_local QueueOfThread holder;
  // Shared, so others holding the queue keep it alive after its thread ends; close then makes
  // their post and send fail.
  if (!holder.queue) holder.queue = std::make_shared<ThreadQueue>();
  return holder.queue;
}

DWORD message_time() {
  // Counts from the steady clock's epoch. The DWORD cast keeps only the low 32 bits, so the stamp
  // wraps every 2^32 ms, about 49.7 days.
  auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

}  // namespace win32
