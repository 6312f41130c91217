#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "win32/thread_queue.h"
#include "win32/windows_api.h"

namespace win32 {

// What the stand-in knows of one of this process's windows.
struct WindowRecord {
  HWND handle = nullptr;
  std::u16string class_name;
  std::u16string title;
  WNDPROC procedure = nullptr;
  std::thread::id owner;
  std::shared_ptr<ThreadQueue> queue;
};

// This process's window classes and windows. Every call reports a Win32 error code,
// ERROR_SUCCESS when it succeeded.
class WindowTable {
 public:
  static WindowTable& instance();

  DWORD register_class(const WNDCLASSEXW& window_class, const std::u16string& name, ATOM& atom);
  DWORD unregister_class(const std::u16string& name);
  DWORD class_info(const std::u16string& name, WNDCLASSEXW& window_class, ATOM& atom) const;

  // Adds a window of a registered class, owned by the calling thread.
  DWORD add_window(const std::u16string& class_name, std::u16string title,
                   std::shared_ptr<ThreadQueue> queue, HWND& handle);
  // Only the owning thread may remove a window.
  DWORD remove_window(HWND handle);
  // Removes every window of an ending thread and returns them.
  std::vector<HWND> remove_thread_windows(std::thread::id owner);

  std::optional<WindowRecord> find(HWND handle) const;
  std::vector<WindowRecord> windows() const;

 private:
  struct ClassRecord {
    WNDCLASSEXW window_class{};
    ATOM atom = 0;
    std::size_t windows = 0;
  };

  void forget_window_locked(std::unordered_map<std::uint64_t, WindowRecord>::iterator it);

  mutable std::mutex m_mutex;
  std::map<std::u16string, ClassRecord> m_classes;
  std::unordered_map<std::uint64_t, WindowRecord> m_windows;
  std::uint32_t m_next_window = 1;
  ATOM m_next_atom = 0xC000;
};

// A NUL-terminated wide text as a string; empty for a null pointer.
std::u16string wide_text(LPCWSTR text);

}  // namespace win32
