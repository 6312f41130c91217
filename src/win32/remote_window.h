#pragma once

#include <functional>
#include <optional>
#include <string>

#include "win32/thread_queue.h"
#include "win32/windows_api.h"

// Talking to the windows of other processes through their sockets.
namespace win32 {

struct RemoteWindowInfo {
  std::u16string class_name;
  std::u16string title;
};

// Whether the window's process still listens on the window's socket. The socket of a
// process that has died is removed on the way, so it is never listed again.
bool probe_window(const std::string& folder, HWND window);

// The window's class and title; nothing when the window cannot be reached or does not
// answer within a short time.
std::optional<RemoteWindowInfo> query_window(HWND window);

// ERROR_SUCCESS once the message is handed over.
DWORD post_to_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

struct RemoteSendOutcome {
  LRESULT result = 0;
  DWORD error = ERROR_SUCCESS;
};

// Sends a message and waits for the result. Meanwhile `serve_sent` runs whenever the
// calling thread's queue wakes, so that messages sent to this thread's windows (a reply
// sent back while the request is handled) are handled before this returns.
RemoteSendOutcome send_to_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                 ThreadQueue& own_queue, const std::function<void()>& serve_sent);

}  // namespace win32
