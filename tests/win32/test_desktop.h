#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "win32/win32.h"

// Wide text as the window functions take it: UTF-16 code units on both sides, spelled
// wchar_t by <windows.h> and char16_t by our stand-in.
#ifdef _WIN32
#define WIDE(text) L##text
#else
#define WIDE(text) u##text
#endif

namespace test_desktop {

using WideString = std::basic_string<WCHAR>;

// Gives this test process, and the programs it starts, a desktop of its own, and returns a
// folder for its files. The stand-in keeps its window sockets under $XDG_RUNTIME_DIR, so
// windows of tests that run in parallel never see each other; under Wine every run has a
// fresh prefix, and so a desktop of its own already. Call before the first window is made.
inline const std::string& use_private_desktop() {
  static const std::string folder = [] {
#ifdef _WIN32
    auto made = std::filesystem::temp_directory_path() /
                ("wrenfall-desktop-" + std::to_string(GetCurrentProcessId()));
    std::error_code failed;
    std::filesystem::create_directories(made, failed);
    std::string path = failed ? "" : made.string();
#else
    std::string pattern =
        (std::filesystem::temp_directory_path() / "wrenfall-desktop-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    std::string path = made != nullptr ? made : "";
    if (!path.empty()) ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
#endif
    if (!path.empty()) {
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

#ifndef _WIN32
// The folder that holds the window sockets of this desktop.
inline std::filesystem::path socket_folder() {
  return std::filesystem::path(use_private_desktop()) / "wrenfall-win32";
}
#endif

inline WideString wide(std::string_view ascii) {
  return WideString(ascii.begin(), ascii.end());
}

// Waits for a window of `class_name` to appear, as a program that was just started
// makes its window; null when none appears within ten seconds.
inline HWND wait_for_window(const WideString& class_name) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND window = FindWindowW(class_name.c_str(), nullptr)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

}  // namespace test_desktop
