/*
 * Implements the Win32 window functions over two kinds of handle. Windows of this process are
 * looked up in WindowTable and driven by calling their procedures directly, while windows of other
 * processes are reached through their sockets. The handle's process, compared with getpid, decides
 * which path is taken. Creation adds a table record and a listening socket before sending the
 * creation messages, and both refused creation and DestroyWindow end in forget_window. Enumeration
 * and lookup walk the handles listed in the desktop folder and keep only windows still alive.
 */
#include <unistd.h>

#include <exception>
#include <thread>
#include <vector>

#include "win32/desktop_folder.h"
#include "win32/handle_encoding.h"
#include "win32/remote_window.h"
#include "win32/thread_queue.h"
#include "win32/window_sockets.h"
#include "win32/window_table.h"
#include "win32/windows_api.h"

using win32::wide_text;
using win32::WindowTable;

namespace {

bool is_own_process_window(HWND window) {
  return win32::handle_process(window) == static_cast<std::uint32_t>(::getpid());
}

// Every top-level window of the desktop that is alive now: ours from our own table, other
// processes' when their socket still accepts connections.
std::vector<HWND> living_windows() {
  std::vector<HWND> living;
  auto folder = win32::desktop_folder();
  if (!folder) return living;
  // Ours are checked against the table, others by a connection attempt, which also removes sockets
  // left by dead processes.
  for (HWND window : win32::listed_window_handles(*folder)) {
    bool alive = is_own_process_window(window) ? WindowTable::instance().find(window).has_value()
                                               : win32::probe_window(*folder, window);
    if (alive) living.push_back(window);
  }
  return living;
}

// A null handle, a local handle missing from the table, or an unreachable remote window all give
// nothing.
std::optional<win32::RemoteWindowInfo> window_info(HWND window) {
  if (window == nullptr) return std::nullopt;
  if (is_own_process_window(window)) {
    auto record = WindowTable::instance().find(window);
    if (!record) return std::nullopt;
    return win32::RemoteWindowInfo{record->class_name, record->title};
  }
  return win32::query_window(window);
}

// Removes a window of the calling thread that has had its last message.
void forget_window(HWND window) {
  // Table, then socket, then queued posts: afterwards the handle resolves to nothing and no
  // earlier post reaches the gone window.
  WindowTable::instance().remove_window(window);
  win32::WindowSockets::instance().close_window(window);
  win32::current_queue()->drop_posted_for(window);
}

// The messages Win32 sends a window while CreateWindowExW makes it, in its order. A
// procedure that answers WM_NCCREATE with FALSE or WM_CREATE with -1 refuses the window:
// it then gets WM_NCDESTROY alone, and false is returned.
bool greet_new_window(HWND window, CREATESTRUCTW& creation) {
  // The record is taken without a check because callers pass only a window just added to the
  // table.
  WNDPROC procedure = WindowTable::instance().find(window)->procedure;
  auto lparam = [](auto& value) { return reinterpret_cast<LPARAM>(&value); };
  MINMAXINFO limits{};
  // WM_GETMINMAXINFO goes before WM_NCCREATE, and its answer is not used.
  procedure(window, WM_GETMINMAXINFO, 0, lparam(limits));
  bool accepted = procedure(window, WM_NCCREATE, 0, lparam(creation)) != FALSE;
  if (accepted) {
    // The rectangle is built from position and size: x 10 with cx 100 gives left 10 and right 110.
    RECT area{creation.x, creation.y, creation.x + creation.cx, creation.y + creation.cy};
    procedure(window, WM_NCCALCSIZE, FALSE, lparam(area));
    accepted = procedure(window, WM_CREATE, 0, lparam(creation)) != -1;
  }
  if (!accepted) procedure(window, WM_NCDESTROY, 0, 0);
  return accepted;
}

}  // namespace

HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
  // Only top-level windows exist here: they are all the bridge and the game client use.
  if (class_name == nullptr || parent != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND window = nullptr;
  // Any exception from table or socket setup, such as an allocation failure, becomes
  // ERROR_NOT_ENOUGH_MEMORY.
  try {
    DWORD error = WindowTable::instance().add_window(wide_text(class_name), wide_text(window_name),
                                                     win32::current_queue(), window);
    if (error == ERROR_SUCCESS) {
      error = win32::WindowSockets::instance().open_window(window);
      // A window that could not get its socket is taken out of the table again, so no half-made
      // window stays listed.
      if (error != ERROR_SUCCESS) WindowTable::instance().remove_window(window);
    }
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return nullptr;
    }
  } catch (const std::exception&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // CREATESTRUCTW lists its members in reverse of the arguments: cy, cx, y and x come before
  // style.
  CREATESTRUCTW creation{
      param,       instance,   menu,    parent, height, width, y, x, static_cast<LONG>(style),
      window_name, class_name, ex_style};
  // A refused window has already had WM_NCDESTROY; forgetting it removes its record, socket and
  // posts.
  if (!greet_new_window(window, creation)) {
    forget_window(window);
    return nullptr;
  }
  return window;
}

BOOL WINAPI DestroyWindow(HWND window) {
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Another process's window is never destroyed from here: a live one gives ERROR_ACCESS_DENIED, a
  // dead or unknown one ERROR_INVALID_WINDOW_HANDLE.
  if (!is_own_process_window(window)) {
    auto folder = win32::desktop_folder();
    bool alive = folder && win32::probe_window(*folder, window);
    SetLastError(alive ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto record = WindowTable::instance().find(window);
  // Only the thread that created the window may destroy it.
  if (!record || record->owner != std::this_thread::get_id()) {
    SetLastError(record ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // WM_DESTROY comes before WM_NCDESTROY, and the window is forgotten only afterwards, so it still
  // resolves while its procedure handles both.
  record->procedure(window, WM_DESTROY, 0, 0);
  record->procedure(window, WM_NCDESTROY, 0, 0);
  forget_window(window);
  return TRUE;
}

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM lparam) {
  if (callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Listed first, called after: a callback may destroy windows on the way.
  for (HWND window : living_windows()) {
    // A callback returning FALSE stops the walk, and EnumWindows then returns FALSE.
    if (!callback(window, lparam)) return FALSE;
  }
  return TRUE;
}

int WINAPI GetClassNameW(HWND window, LPWSTR class_name, int max_count) {
  if (class_name == nullptr || max_count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto info = window_info(window);
  if (!info) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // One place is kept for the terminator: class "Button" with max_count 4 copies "But" and returns
  // 3, while max_count 1 gives an empty string and 0.
  std::size_t copied = std::min(info->class_name.size(), static_cast<std::size_t>(max_count) - 1);
  info->class_name.copy(class_name, copied);
  class_name[copied] = u'\0';
  return static_cast<int>(copied);
}

HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  // A null argument matches anything, windows that do not answer a query are skipped, and the
  // first match in listing order wins.
  for (HWND window : living_windows()) {
    auto info = window_info(window);
    if (!info) continue;
    if (class_name != nullptr && info->class_name != class_name) continue;
    if (window_name != nullptr && info->title != window_name) continue;
    return window;
  }
  return nullptr;
}
