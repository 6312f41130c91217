/*
 * Implements the Win32 message calls over per-thread queues. Posts go to the window's thread
 * queue, or through post_to_window for another process's window. Sends call the procedure directly
 * on the owning thread; otherwise they hand a SentMessage to the owner's queue and wait. While a
 * thread waits, in GetMessageW or in a send, it keeps serving messages sent to its own windows.
 */
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "win32/handle_encoding.h"
#include "win32/remote_window.h"
#include "win32/thread_queue.h"
#include "win32/window_table.h"
#include "win32/windows_api.h"

using win32::WindowTable;

namespace {

bool is_own_process_window(HWND window) {
  // The upper 32 bits of a handle hold the creating process id, so this tells local from remote
  // without a lookup.
  return win32::handle_process(window) == static_cast<std::uint32_t>(::getpid());
}

std::optional<win32::WindowRecord> own_thread_window(HWND window) {
  auto record = WindowTable::instance().find(window);
  // A window owned by another thread counts as not found, because its procedure must run on its
  // owner's thread.
  if (!record || record->owner != std::this_thread::get_id()) return std::nullopt;
  return record;
}

// Handles one message sent to a window of this thread, on this thread.
void handle_sent(win32::SentMessage& message) {
  auto record = own_thread_window(message.window);
  if (!record) return;  // destroyed meanwhile: dropped unhandled
  LRESULT result =
      record->procedure(message.window, message.message, message.wparam, message.lparam);
  message.complete(result);
}

void serve_sent_messages(win32::ThreadQueue& queue) {
  while (auto message = queue.take_sent()) handle_sent(*message);
}

// The answer to a message sent to another thread of this process.
struct LocalReply {
  std::mutex mutex;
  std::optional<LRESULT> result;
  bool done = false;
};

LRESULT send_to_other_thread(const win32::WindowRecord& target, UINT message, WPARAM wparam,
                             LPARAM lparam) {
  auto own_queue = win32::current_queue();
  // The reply is shared with the callback, so it outlives this frame if the answer comes late. An
  // empty result means the target never ran the message, and it is answered as
  // ERROR_INVALID_WINDOW_HANDLE.
  auto reply = std::make_shared<LocalReply>();
  auto sent = std::make_shared<win32::SentMessage>(
      target.handle, message, wparam, lparam, [reply, own_queue](std::optional<LRESULT> result) {
        {
          std::lock_guard lock(reply->mutex);
          reply->result = result;
          reply->done = true;
        }
        own_queue->wake();
      });
  target.queue->send(std::move(sent));
  for (;;) {
    // Messages sent to this thread are served while it waits, so a target that sends back to this
    // thread still gets its answer.
    serve_sent_messages(*own_queue);
    {
      std::lock_guard lock(reply->mutex);
      if (reply->done) {
        if (reply->result) return *reply->result;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
    }
    own_queue->wait();
  }
}

}  // namespace

BOOL WINAPI GetMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // A handle of -1 skips the window lookup below and goes to the queue's filter as it stands.
  bool thread_messages_only = window == reinterpret_cast<HWND>(-1);
  // Another thread's window is no error, as on Windows: it only filters, and as this queue
  // never holds its messages, only the quit request ends the wait.
  if (window != nullptr && !thread_messages_only && !WindowTable::instance().find(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto queue = win32::current_queue();
  for (;;) {
    serve_sent_messages(*queue);
    if (auto posted = queue->take_posted(window, filter_min, filter_max)) {
      *msg = *posted;
      // WM_QUIT answers 0 so that the caller's loop ends; any other message answers 1.
      return posted->message == WM_QUIT ? 0 : 1;
    }
    queue->wait();
  }
}

BOOL WINAPI TranslateMessage(const MSG*) {
  return FALSE;  // no keyboard input reaches these windows, so nothing is translated
}

LRESULT WINAPI DispatchMessageW(const MSG* msg) {
  // A posted message without a window has no procedure to run, so the answer is 0 with no error
  // set.
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  auto record = own_thread_window(msg->hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return record->procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  // A window whose procedure leaves WM_NCCREATE to this function is accepted, as in Win32.
  return window != nullptr && message == WM_NCCREATE ? TRUE : 0;
}

void WINAPI PostQuitMessage(int exit_code) {
  win32::current_queue()->post_quit(exit_code);
}

BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // A pointer in a posted message would be read after the sender has moved on.
  if (message == WM_COPYDATA) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  MSG posted{};
  posted.hwnd = window;
  posted.message = message;
  posted.wParam = wparam;
  posted.lParam = lparam;
  posted.time = win32::message_time();
  DWORD error = ERROR_SUCCESS;
  // A null window posts to the calling thread's own queue.
  if (window == nullptr) {
    error = win32::current_queue()->post(posted);
  } else if (!is_own_process_window(window)) {
    // Another process's window gets only the bare parameters, without the local time stamp.
    error = win32::post_to_window(window, message, wparam, lparam);
  } else if (auto record = WindowTable::instance().find(window)) {
    error = record->queue->post(posted);
  } else {
    error = ERROR_INVALID_WINDOW_HANDLE;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!is_own_process_window(window)) {
    auto own_queue = win32::current_queue();
    auto outcome = win32::send_to_window(window, message, wparam, lparam, *own_queue,
                                         [&own_queue] { serve_sent_messages(*own_queue); });
    // The error is set only on failure, so an earlier last error survives a successful remote
    // send.
    if (outcome.error != ERROR_SUCCESS) SetLastError(outcome.error);
    return outcome.result;
  }
  auto record = WindowTable::instance().find(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (record->owner == std::this_thread::get_id()) {
    // On the owner's thread the procedure runs directly, without going through the queue.
    return record->procedure(window, message, wparam, lparam);
  }
  return send_to_other_thread(*record, message, wparam, lparam);
}
