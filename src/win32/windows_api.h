#pragma once

// Our stand-in for the part of the Win32 window API that the bridge window and the game
// client use, for building and running them on Linux. Names, types and sizes follow the
// x86-64 Windows ABI, so the same code also compiles against the real <windows.h>; include
// "win32/win32.h" rather than this header.
//
// What it models:
// - Window classes are registered per process; windows and their message queues belong to
//   the thread that created them.
// - Top-level windows are visible to every process of the same user through one private
//   folder (mode 0700) of local sockets, one per window: $XDG_RUNTIME_DIR/wrenfall-win32,
//   or /tmp/wrenfall-win32-<uid> without XDG_RUNTIME_DIR. A process that sets its own
//   XDG_RUNTIME_DIR (and hands it to its children) has a desktop of its own, as tests do.
// - A window handle carries the owning process id in its upper 32 bits and a window number
//   in its lower 32 bits, so a handle passed to another process names the same window.
// - CreateWindowExW sends the new window WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE and
//   WM_CREATE, and DestroyWindow sends WM_DESTROY and WM_NCDESTROY, in Win32's order.
// - SendMessageW to another process carries WM_COPYDATA's dwData, cbData and bytes (other
//   messages carry wParam and lParam as plain numbers) and returns the receiver's result.
//   A thread waiting in SendMessageW keeps handling messages sent to its own windows.
// - A thread's queue holds at most 10 000 posted messages; past them PostMessageW fails
//   with ERROR_NOT_ENOUGH_QUOTA (another process's post is dropped at the receiver).

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using ATOM = WORD;
using UINT_PTR = std::uint64_t;
using ULONG_PTR = std::uint64_t;
using LONG_PTR = std::int64_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using PVOID = void*;
using LPVOID = void*;

// Windows' wide characters are UTF-16 code units.
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

// Distinct handle types, as Windows declares them, so that one cannot be passed for another.
struct HWND__;
struct HINSTANCE__;
struct HICON__;
struct HCURSOR__;
struct HBRUSH__;
struct HMENU__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HICON = HICON__*;
using HCURSOR = HCURSOR__*;
using HBRUSH = HBRUSH__*;
using HMENU = HMENU__*;

// Calling-convention markers; x86-64 has one convention.
#define CALLBACK
#define WINAPI

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};
static_assert(sizeof(WNDCLASSEXW) == 80, "WNDCLASSEXW must have the x86-64 Windows layout");

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};
static_assert(sizeof(CREATESTRUCTW) == 80, "CREATESTRUCTW must have the x86-64 Windows layout");

struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  PVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_USER = 0x0400;

// The system error codes the stand-in reports through GetLastError.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD code);

HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name);

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* window_class);
BOOL WINAPI UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);
BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* window_class);

HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
BOOL WINAPI DestroyWindow(HWND window);

BOOL WINAPI GetMessageW(LPMSG msg, HWND window, UINT filter_min, UINT filter_max);
BOOL WINAPI TranslateMessage(const MSG* msg);
LRESULT WINAPI DispatchMessageW(const MSG* msg);
LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void WINAPI PostQuitMessage(int exit_code);
BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM lparam);
int WINAPI GetClassNameW(HWND window, LPWSTR class_name, int max_count);
HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
