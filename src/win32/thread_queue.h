#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "win32/windows_api.h"

namespace win32 {

// What the sender of a message learns: the window procedure's result, or nothing when the
// message was never handled (its window or thread went away).
using SendCompletion = std::function<void(std::optional<LRESULT>)>;

// A message sent to a window of another thread, waiting to be handled on the window's own
// thread. Its completion runs exactly once: with the result, or with nothing when the
// message is dropped unhandled.
class SentMessage {
 public:
  SentMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, SendCompletion completion);
  ~SentMessage();
  SentMessage(const SentMessage&) = delete;
  SentMessage& operator=(const SentMessage&) = delete;

  // Takes over another process's WM_COPYDATA bytes; lparam then points at our own copy.
  void hold_copy_data(ULONG_PTR data_id, std::vector<std::uint8_t> payload);
  void complete(std::optional<LRESULT> result);

  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;

 private:
  COPYDATASTRUCT m_copy{};
  std::vector<std::uint8_t> m_payload;
  SendCompletion m_completion;
};

// Win32's quota of posted messages that one thread's queue holds. A flood from another
// thread or process meets it instead of growing the queue without bound.
inline constexpr std::size_t kMaxPostedMessages = 10'000;

// The message queue of one thread: posted messages in order, messages sent to the
// thread's windows, and the quit request. Other threads add to it; only its own thread
// takes from it. A wake-up descriptor lets the owner wait for the queue and a socket at once.
class ThreadQueue {
 public:
  ThreadQueue();
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // ERROR_SUCCESS; ERROR_NOT_ENOUGH_QUOTA while kMaxPostedMessages wait already, or
  // ERROR_INVALID_WINDOW_HANDLE once the thread has ended: the message is then dropped.
  DWORD post(const MSG& message);
  // False once the thread has ended; the message is then dropped unhandled.
  bool send(std::shared_ptr<SentMessage> message);
  void post_quit(int exit_code);
  void wake();

  // Owner thread only.
  std::shared_ptr<SentMessage> take_sent();
  // The oldest posted message that passes the filter; WM_QUIT once none does.
  std::optional<MSG> take_posted(HWND window_filter, UINT filter_min, UINT filter_max);
  void drop_posted_for(HWND window);
  // Blocks until woken, or until `socket` (when not -1) is readable; true in that case.
  bool wait(int socket = -1);
  // Ends the queue with its thread: later messages are refused, waiting sent ones dropped.
  void close();

 private:
  std::mutex m_mutex;
  std::deque<MSG> m_posted;
  std::deque<std::shared_ptr<SentMessage>> m_sent;
  bool m_quit = false;
  int m_quit_code = 0;
  bool m_closed = false;
  int m_wake_fd = -1;
};

// The calling thread's queue, made on first use. When the thread ends, its windows are
// destroyed and its queue closed.
std::shared_ptr<ThreadQueue> current_queue();

// The time stamp of a message: milliseconds of a monotonic clock.
DWORD message_time();

}  // namespace win32
