/*
 * Provides the Win32 window-class calls over the process's WindowTable. Each call checks its
 * arguments, passes the class name to the table as wide_text, and turns a failing table code into
 * SetLastError and a zero or FALSE answer.
 */
#include "win32/window_table.h"
#include "win32/windows_api.h"

using win32::wide_text;
using win32::WindowTable;

namespace {
// Stands for this program's module; only its address matters.
char g_module_marker;
}  // namespace

HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name) {
  if (module_name != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);  // only the program's own module is known
    return nullptr;
  }
  // Every null name gets the same answer, the marker's address.
  return reinterpret_cast<HMODULE>(&g_module_marker);
}

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* window_class) {
  // The size field must match exactly, and both a procedure and a non-empty name are required.
  if (window_class == nullptr || window_class->cbSize != sizeof(WNDCLASSEXW) ||
      window_class->lpfnWndProc == nullptr || window_class->lpszClassName == nullptr ||
      window_class->lpszClassName[0] == u'\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ATOM atom = 0;
  DWORD error = WindowTable::instance().register_class(
      *window_class, wide_text(window_class->lpszClassName), atom);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  if (class_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = WindowTable::instance().unregister_class(wide_text(class_name));
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR class_name, WNDCLASSEXW* window_class) {
  if (class_name == nullptr || window_class == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WNDCLASSEXW found{};
  ATOM atom = 0;
  DWORD error = WindowTable::instance().class_info(wide_text(class_name), found, atom);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  *window_class = found;
  // The size and the name are set after the copy; the name is the caller's own pointer.
  window_class->cbSize = sizeof(WNDCLASSEXW);
  window_class->lpszClassName = class_name;
  // Answers with the class's atom rather than TRUE.
  return atom;
}
