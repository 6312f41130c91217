/*
 * Keeps this process's window classes, by name, and its windows, by handle value, behind one mutex
 * that every public method takes. Each class counts its live windows, and unregister_class refuses
 * to remove a class while that count is above zero. A window is created by add_window, which
 * copies the class's procedure and records the calling thread as owner. It leaves through
 * remove_window, for the owner only, or through remove_thread_windows. find and windows hand back
 * copies, so callers keep no lock or reference into the table.
 */
#include "win32/window_table.h"

#include <unistd.h>

#include "win32/handle_encoding.h"

namespace win32 {

WindowTable& WindowTable::instance() {
  // Lives until the process exits: windows may be touched by threads still running then.
  static auto* table = new WindowTable();
  return *table;
}

DWORD WindowTable::register_class(const WNDCLASSEXW& window_class, const std::u16string& name,
                                  ATOM& atom) {
  std::lock_guard lock(m_mutex);
  if (m_classes.contains(name)) return ERROR_CLASS_ALREADY_EXISTS;
  ClassRecord record;
  record.window_class = window_class;
  // The copy keeps no class name, so class_info hands back a WNDCLASSEXW whose lpszClassName is
  // null; the name lives only as the map key.
  record.window_class.lpszClassName = nullptr;  // the caller's text need not outlive the call
  record.atom = m_next_atom++;
  // ATOM is 16 bits, so after 0xFFFF the increment wraps to 0, and this resets it to keep atoms in
  // 0xC000..0xFFFF.
  if (m_next_atom == 0) m_next_atom = 0xC000;
  atom = record.atom;
  m_classes.emplace(name, record);
  return ERROR_SUCCESS;
}

DWORD WindowTable::unregister_class(const std::u16string& name) {
  std::lock_guard lock(m_mutex);
  auto it = m_classes.find(name);
  if (it == m_classes.end()) return ERROR_CLASS_DOES_NOT_EXIST;
  if (it->second.windows > 0) return ERROR_CLASS_HAS_WINDOWS;
  m_classes.erase(it);
  return ERROR_SUCCESS;
}

DWORD WindowTable::class_info(const std::u16string& name, WNDCLASSEXW& window_class,
                              ATOM& atom) const {
  std::lock_guard lock(m_mutex);
  auto it = m_classes.find(name);
  if (it == m_classes.end()) return ERROR_CLASS_DOES_NOT_EXIST;
  window_class = it->second.window_class;
  atom = it->second.atom;
  return ERROR_SUCCESS;
}

DWORD WindowTable::add_window(const std::u16string& class_name, std::u16string title,
                              std::shared_ptr<ThreadQueue> queue, HWND& handle) {
  std::lock_guard lock(m_mutex);
  auto it = m_classes.find(class_name);
  if (it == m_classes.end()) return ERROR_CANNOT_FIND_WND_CLASS;
  WindowRecord record;
  // The process id fills the handle's upper half and the counter the lower, so handle values stay
  // distinct within the process until the 32-bit counter wraps.
  record.handle = make_window_handle(static_cast<std::uint32_t>(::getpid()), m_next_window++);
  record.class_name = class_name;
  record.title = std::move(title);
  record.procedure = it->second.window_class.lpfnWndProc;
  record.owner = std::this_thread::get_id();
  record.queue = std::move(queue);
  // This count is what makes unregister_class answer ERROR_CLASS_HAS_WINDOWS.
  ++it->second.windows;
  handle = record.handle;
  m_windows.emplace(handle_value(handle), std::move(record));
  return ERROR_SUCCESS;
}

// The caller must hold m_mutex. The count is lowered only while the class exists and is above
// zero, so it never goes below zero.
void WindowTable::forget_window_locked(
    std::unordered_map<std::uint64_t, WindowRecord>::iterator it) {
  auto cls = m_classes.find(it->second.class_name);
  if (cls != m_classes.end() && cls->second.windows > 0) --cls->second.windows;
  m_windows.erase(it);
}

DWORD WindowTable::remove_window(HWND handle) {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(handle_value(handle));
  if (it == m_windows.end()) return ERROR_INVALID_WINDOW_HANDLE;
  // Other threads, including ones in the same process, get ERROR_ACCESS_DENIED and the window
  // stays.
  if (it->second.owner != std::this_thread::get_id()) return ERROR_ACCESS_DENIED;
  forget_window_locked(it);
  return ERROR_SUCCESS;
}

std::vector<HWND> WindowTable::remove_thread_windows(std::thread::id owner) {
  std::lock_guard lock(m_mutex);
  std::vector<HWND> removed;
  for (auto it = m_windows.begin(); it != m_windows.end();) {
    // Taken before the erase in forget_window_locked, which invalidates it.
    auto next = std::next(it);
    if (it->second.owner == owner) {
      removed.push_back(it->second.handle);
      forget_window_locked(it);
    }
    it = next;
  }
  return removed;
}

std::optional<WindowRecord> WindowTable::find(HWND handle) const {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(handle_value(handle));
  if (it == m_windows.end()) return std::nullopt;
  // A copy, so the caller may use it after the window is removed or the lock is released.
  return it->second;
}

std::vector<WindowRecord> WindowTable::windows() const {
  std::lock_guard lock(m_mutex);
  std::vector<WindowRecord> all;
  all.reserve(m_windows.size());
  for (const auto& [value, record] : m_windows) all.push_back(record);
  return all;
}

std::u16string wide_text(LPCWSTR text) {
  return text == nullptr ? std::u16string() : text;
}

}  // namespace win32
