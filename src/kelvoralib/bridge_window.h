#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "kelvoralib/client_protocol.h"
#include "runtime/notify.h"
#include "runtime/result.h"
#include "win32/win32.h"

// The hidden window through which the running game client talks to the launcher. The game
// client finds it by these names.
inline constexpr std::string_view LAUNCHER_CLASS = "LAUNCHER_CLASS";
inline constexpr std::string_view LAUNCHER_WINDOW = "LAUNCHER_WINDOW";

// The bridge window while it exists. It is locked only for the moment of a store, a read
// or a post, never while another lock is held.
class WindowHandleCell {
 public:
  // Runs `use(std::optional<HWND>&)` under the lock; false when the lock cannot be taken.
  template <class Use>
  bool with_lock(Use&& use) {
    std::unique_lock lock(m_mutex, std::defer_lock);
    try {
      lock.lock();
    } catch (const std::system_error&) {
      return false;
    }
    std::forward<Use>(use)(m_handle);
    return true;
  }

 private:
  std::mutex m_mutex;
  std::optional<HWND> m_handle;
};

WindowHandleCell& WINDOW_HANDLE();

// Registers the window class, creates the window, stores it in WINDOW_HANDLE, signals
// `window_ready` and runs the window's message loop until WM_GAME_EXITED arrives (or the
// loop ends otherwise); then destroys the window, unregisters the class and resets the
// global game state. Runs on the thread that owns the window for its whole life. Fails
// with "Failed to register window class" or "Failed to create window", without signalling.
Result<void> run_bridge_window(std::shared_ptr<runtime::Notify> window_ready);

// Returns the process-wide game state to idle: not running, false published, no window.
void reset_global_state();

// For EnumWindows: destroys `window` when its class name begins with the NUL-terminated
// class name that `class_name` points to. Only windows of the calling thread can be
// destroyed, so other processes' windows stay. Always goes on with the enumeration.
BOOL CALLBACK destroy_class_windows(HWND window, LPARAM class_name);
