/*
 * Owns the hidden bridge window on its own thread. It registers the class, creates the window and
 * publishes the handle in WINDOW_HANDLE, then pumps messages, which wnd_proc answers, until
 * WM_GAME_EXITED or WM_QUIT ends the loop. Teardown destroys the window, resets the game state
 * shared through GAME_RUNNING, the status sender and WINDOW_HANDLE, and removes leftover windows
 * of the class before the class is unregistered.
 */
#include "kelvoralib/bridge_window.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kelvoralib/game_running.h"
#include "kelvoralib/game_status.h"
#include "kelvoralib/utf16le.h"
#include "runtime/log.h"

namespace {

constexpr std::string_view kTarget = "kelvoralib::game";
constexpr std::size_t kClassNameUnits = 256;

// The UTF-16 form the window functions take, with its terminating NUL.
std::vector<WCHAR> wide_text(std::string_view text) {
  // Packs each little-endian byte pair back into one UTF-16 unit; the trailing 0 makes data()
  // usable as a wide C string.
  auto bytes = utf16le_bytes(text);
  std::vector<WCHAR> units;
  units.reserve(bytes.size() / 2 + 1);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<WCHAR>(bytes[i] | (bytes[i + 1] << 8)));
  }
  units.push_back(0);
  return units;
}

}  // namespace

WindowHandleCell& WINDOW_HANDLE() {
  // Allocated once and never freed, so the cell still exists for code that runs during static
  // destruction.
  static auto* cell = new WindowHandleCell();
  return *cell;
}

Result<void> run_bridge_window(std::shared_ptr<runtime::Notify> window_ready) {
  const auto class_name = wide_text(LAUNCHER_CLASS);
  const auto window_name = wide_text(LAUNCHER_WINDOW);
  HINSTANCE module = GetModuleHandleW(nullptr);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(WNDCLASSEXW);
  window_class.style = 0;
  window_class.lpfnWndProc = wnd_proc;
  window_class.cbClsExtra = 0;
  window_class.cbWndExtra = 0;
  window_class.hInstance = module;
  window_class.lpszClassName = class_name.data();
  if (RegisterClassExW(&window_class) == 0) {
    logging::error(kTarget, "Failed to register window class");
    return fail("Failed to register window class");
  }

  // No style and zero size: the window is never shown and serves only as a message target.
  HWND window = CreateWindowExW(0, class_name.data(), window_name.data(), 0, 0, 0, 0, 0, nullptr,
                                nullptr, module, nullptr);
  if (window == nullptr) {
    logging::error(kTarget, "Failed to create window");
    UnregisterClassW(class_name.data(), module);
    return fail("Failed to create window");
  }
  logging::info(kTarget, "Window created with HWND: {:#x}",
                reinterpret_cast<std::uintptr_t>(window));

  // A failed lock is only logged, and the window is still announced as ready.
  if (!WINDOW_HANDLE().with_lock([window](std::optional<HWND>& slot) { slot = window; })) {
    logging::error(kTarget, "Failed to acquire lock on WINDOW_HANDLE");
  }
  window_ready->notify_one();

  logging::info(kTarget, "Entering message loop");
  MSG msg{};
  // GetMessageW answers 0 for WM_QUIT and -1 on error, and both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // A posted WM_GAME_EXITED is caught here before dispatch. A sent one reaches wnd_proc, which
    // posts WM_QUIT instead.
    if (msg.message == WM_GAME_EXITED) {
      logging::info(kTarget, "Received WM_GAME_EXITED message");
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  logging::info(kTarget, "Exiting message loop");

  DestroyWindow(window);
  UnregisterClassW(class_name.data(), module);
  reset_global_state();
  // Destroys any other top-level window of this thread whose class name matches, so the class can
  // then be unregistered.
  EnumWindows(destroy_class_windows, reinterpret_cast<LPARAM>(class_name.data()));

  WNDCLASSEXW remaining{};
  remaining.cbSize = sizeof(WNDCLASSEXW);
  // UnregisterClassW fails while windows of the class remain, so the class is checked for and
  // unregistered again here.
  if (GetClassInfoExW(module, class_name.data(), &remaining)) {
    if (UnregisterClassW(class_name.data(), module)) {
      logging::info(kTarget, "Kelvora ClassName Unregistered successfully");
    } else {
      logging::error(kTarget, "Failed to unregister class. Error code: {}", GetLastError());
    }
  } else {
    logging::info(kTarget, "Kelvora ClassName does not exist or is already unregistered");
  }
  return ok();
}

void reset_global_state() {
  GAME_RUNNING().store(false);
  if (auto published = GAME_STATUS_SENDER().send(false); !published) {
    logging::error(kTarget, "Failed to send game status: {}", published.error());
  }
  WINDOW_HANDLE().with_lock([](std::optional<HWND>& slot) { slot.reset(); });
  logging::info(kTarget, "Global state reset completed");
}

BOOL CALLBACK destroy_class_windows(HWND window, LPARAM class_name) {
  const auto* wanted = reinterpret_cast<const WCHAR*>(class_name);
  WCHAR found[kClassNameUnits] = {};
  int copied = GetClassNameW(window, found, static_cast<int>(kClassNameUnits));
  // The wanted length is capped at the buffer size, so the comparison never reads past found.
  std::size_t length = 0;
  while (length < kClassNameUnits && wanted[length] != 0) ++length;
  if (copied >= 0 && length <= static_cast<std::size_t>(copied) &&
      std::equal(wanted, wanted + length, found)) {
    DestroyWindow(window);
  }
  return TRUE;
}
