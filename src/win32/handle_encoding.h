#pragma once

#include <cstdint>

#include "win32/windows_api.h"

namespace win32 {

// A window handle names its window in every process: the owning process id in the upper
// 32 bits and the window's number within that process (from 1) in the lower 32 bits.
inline HWND make_window_handle(std::uint32_t process_id, std::uint32_t number) {
  return reinterpret_cast<HWND>((static_cast<std::uint64_t>(process_id) << 32) | number);
}

inline std::uint64_t handle_value(HWND window) {
  return reinterpret_cast<std::uint64_t>(window);
}

inline std::uint32_t handle_process(HWND window) {
  return static_cast<std::uint32_t>(handle_value(window) >> 32);
}

inline std::uint32_t handle_number(HWND window) {
  return static_cast<std::uint32_t>(handle_value(window));
}

}  // namespace win32
