#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "win32/win32.h"

namespace test_desktop {

// Gives this test process, and the programs it starts, a desktop of its own: the stand-in
// keeps its window sockets under $XDG_RUNTIME_DIR, so windows of tests that run in
// parallel never see each other. Call before the first window is made.
inline const std::string& use_private_desktop() {
  static const std::string folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "wrenfall-desktop-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    std::string path = made != nullptr ? made : "";
    if (!path.empty()) {
      ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
      static const std::string removed_at_exit = path;
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(removed_at_exit, ignored);
      });
    }
    return path;
  }();
  return folder;
}

// The folder that holds the window sockets of this desktop.
inline std::filesystem::path socket_folder() {
  return std::filesystem::path(use_private_desktop()) / "wrenfall-win32";
}

inline std::u16string wide(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Waits for a window of `class_name` to appear, as a program that was just started
// makes its window; null when none appears within ten seconds.
inline HWND wait_for_window(const std::u16string& class_name) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND window = FindWindowW(class_name.c_str(), nullptr)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

}  // namespace test_desktop
