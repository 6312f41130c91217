/*
 * Finds the per-user folder that holds one socket per top-level window, and converts between
 * window handles and the 16-digit hexadecimal names of those sockets. desktop_folder picks and
 * checks the folder. The name writer and parser are inverses for valid handles.
 * listed_window_handles reads the folder back through the parser, so files with other names are
 * skipped.
 */
#include "win32/desktop_folder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "win32/handle_encoding.h"

namespace win32 {

namespace {

constexpr std::size_t kNameLength = 16;
// The longest entry we bind: ".tmp-" and the name (see window_sockets.cpp).
constexpr std::size_t kLongestEntry = 5 + kNameLength;

bool fits_socket_address(const std::string& folder) {
  // The +1 is the slash, and the strict < leaves room for the terminating NUL. With a 108-byte
  // sun_path, as on Linux, the folder may be at most 85 characters.
  return folder.size() + 1 + kLongestEntry < sizeof(sockaddr_un{}.sun_path);
}

std::string fallback_folder() {
  return "/tmp/wrenfall-win32-" + std::to_string(::geteuid());
}

bool is_private_folder_of_ours(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  // lstat refuses a symbolic link at the path rather than following it.
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> desktop_folder() {
  std::string folder;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    folder = std::string(runtime_dir) + "/wrenfall-win32";
  }
  // A runtime folder that is unset, relative or too long for a socket address falls back to the
  // /tmp name.
  if (folder.empty() || !fits_socket_address(folder)) folder = fallback_folder();
  // EEXIST is accepted because the ownership and mode check below decides about an existing
  // folder.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!is_private_folder_of_ours(folder)) return std::nullopt;
  return folder;
}

std::string window_socket_name(HWND window) {
  static constexpr char digits[] = "0123456789abcdef";
  std::uint64_t value = handle_value(window);
  std::string name(kNameLength, '0');
  // Fills the name from the last digit backwards, zero-padded: handle 0x2a00000003 becomes
  // "0000002a00000003".
  for (std::size_t i = kNameLength; i-- > 0; value >>= 4) name[i] = digits[value & 0xF];
  return name;
}

std::optional<HWND> parse_window_socket_name(std::string_view name) {
  if (name.size() != kNameLength) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : name) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  HWND window = reinterpret_cast<HWND>(value);
  // Rejects hexadecimal names that cannot be handles because their process part or number part is
  // zero.
  if (handle_process(window) == 0 || handle_number(window) == 0) return std::nullopt;
  return window;
}

std::string window_socket_path(const std::string& folder, HWND window) {
  return folder + "/" + window_socket_name(window);
}

std::vector<HWND> listed_window_handles(const std::string& folder) {
  std::vector<HWND> handles;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (auto window = parse_window_socket_name(it->path().filename().native())) {
      handles.push_back(*window);
    }
  }
  std::sort(handles.begin(), handles.end(),
            [](HWND a, HWND b) { return handle_value(a) < handle_value(b); });
  return handles;
}

}  // namespace win32
