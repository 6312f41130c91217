#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/windows_api.h"

namespace win32 {

// The private folder through which the processes of one user see each other's top-level
// windows: $XDG_RUNTIME_DIR/wrenfall-win32, else /tmp/wrenfall-win32-<uid>. It is created
// with mode 0700 on first use; a folder that is not a directory of ours, or that others
// may enter, is refused (nullopt), so no other user can reach or impersonate a window.
std::optional<std::string> desktop_folder();

// The socket of a window in the folder: the handle as 16 lower-case hexadecimal digits.
std::string window_socket_name(HWND window);
std::optional<HWND> parse_window_socket_name(std::string_view name);
std::string window_socket_path(const std::string& folder, HWND window);

// The handles of every socket in the folder, living or stale, in ascending order.
std::vector<HWND> listed_window_handles(const std::string& folder);

}  // namespace win32
