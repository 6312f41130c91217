/*
 * Exercises the window-class calls on a private test desktop: registration and lookup, refusal of
 * duplicate and malformed classes, and unregistering only once no window of the class is left.
 * Also covers class sharing across threads with per-thread last errors, and the messages a window
 * procedure hears while it is made and destroyed. Tests use distinct class names because classes
 * are shared by the whole process. Blocks under #ifndef _WIN32 hold answers that only the
 * non-Windows build gives.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "win32/test_desktop.h"
#include "win32/win32.h"

namespace {

// Hands every message to DefWindowProcW; for tests that do not care what a window hears.
LRESULT CALLBACK quiet_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

// Sets only the size, procedure, module and name, leaving the rest zero. The result points into
// name's buffer, so name must outlive it.
WNDCLASSEXW class_named(const test_desktop::WideString& name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(WNDCLASSEXW);
  window_class.lpfnWndProc = quiet_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name.c_str();
  return window_class;
}

// Makes a zero-sized window with no parent, owner or creation parameter.
HWND create_window(const test_desktop::WideString& class_name) {
  return CreateWindowExW(0, class_name.c_str(), WIDE("window"), 0, 0, 0, 0, 0, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

class ClassRegistry : public ::testing::Test {
 protected:
  // Each test gets its own desktop, so windows and classes from elsewhere do not show up.
  void SetUp() override { test_desktop::use_private_desktop(); }
};

TEST_F(ClassRegistry, StructuresHaveTheWindowsLayout) {
  // These are 64-bit layouts: lpfnWndProc sits at 8, after cbSize and style of 4 bytes each, and
  // hInstance at 24, after the 8-byte pointer and the two 4-byte extras.
  EXPECT_EQ(sizeof(WNDCLASSEXW), 80u);
  EXPECT_EQ(offsetof(WNDCLASSEXW, lpfnWndProc), 8u);
  EXPECT_EQ(offsetof(WNDCLASSEXW, hInstance), 24u);
  EXPECT_EQ(offsetof(WNDCLASSEXW, lpszClassName), 64u);
  EXPECT_EQ(offsetof(COPYDATASTRUCT, cbData), 8u);
  EXPECT_EQ(offsetof(COPYDATASTRUCT, lpData), 16u);
  EXPECT_EQ(sizeof(CREATESTRUCTW), 80u);
  EXPECT_EQ(offsetof(CREATESTRUCTW, cy), 32u);
  EXPECT_EQ(offsetof(CREATESTRUCTW, lpszName), 56u);
  EXPECT_EQ(sizeof(MINMAXINFO), 40u);
  // 74 is WM_COPYDATA's number, 0x4A.
  EXPECT_EQ(WM_COPYDATA, 74u);
  EXPECT_EQ(WM_USER + 1, 0x401u);
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  // The module handle is the same on every call.
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr));
}

TEST_F(ClassRegistry, AClassLivesFromRegistrationUntilItsLastWindowIsGoneAndItIsUnregistered) {
  const test_desktop::WideString name = WIDE("RegistryLifecycle");
  auto window_class = class_named(name);
  HINSTANCE module = GetModuleHandleW(nullptr);

  ATOM atom = RegisterClassExW(&window_class);
  ASSERT_NE(atom, 0);
  // A second registration under the same name fails and sets the last error.
  EXPECT_EQ(RegisterClassExW(&window_class), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  WNDCLASSEXW found{};
  found.cbSize = sizeof(WNDCLASSEXW);
  // The lookup answers with the same atom and fills in the registered procedure.
  EXPECT_EQ(GetClassInfoExW(module, name.c_str(), &found), atom);
  EXPECT_EQ(found.lpfnWndProc, &quiet_procedure);

  HWND window = create_window(name);
  ASSERT_NE(window, nullptr);
  // A class cannot be unregistered while a window of it exists.
  EXPECT_FALSE(UnregisterClassW(name.c_str(), module));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);

  EXPECT_TRUE(DestroyWindow(window));
  // The handle no longer names a window, so a second destroy fails.
  EXPECT_FALSE(DestroyWindow(window));
#ifndef _WIN32
  // Wine answers ERROR_ACCESS_DENIED for any window not of this thread, before it looks
  // whether the window exists at all; Windows checks the handle first.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
#endif
  // Unregistering succeeds once the class's last window is gone.
  EXPECT_TRUE(UnregisterClassW(name.c_str(), module));

  // After unregistering, lookup, unregistering again and making a window all fail.
  EXPECT_FALSE(GetClassInfoExW(module, name.c_str(), &found));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_FALSE(UnregisterClassW(name.c_str(), module));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_EQ(create_window(name), nullptr);
#ifndef _WIN32
  // Windows' answer; Wine 8 answers ERROR_CLASS_DOES_NOT_EXIST.
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
#endif

  // Registered afresh, as every launch of the bridge does.
  EXPECT_NE(RegisterClassExW(&window_class), 0);
  EXPECT_TRUE(UnregisterClassW(name.c_str(), module));
}

TEST_F(ClassRegistry, RefusesMalformedClasses) {
  const test_desktop::WideString name = WIDE("RegistryMalformed");
  // Pairs a label with a function that spoils one field of an otherwise valid class.
  struct Case {
    const char* what;
    void (*spoil)(WNDCLASSEXW&);
  };
  const std::vector<Case> cases = {
      {"short cbSize", [](WNDCLASSEXW& c) { c.cbSize = 48; }},
#ifndef _WIN32
      // Refused by the stand-in, where a class without a procedure or a name could only fail
      // later; Wine takes a class without a procedure and answers these with errors of its own.
      {"no procedure", [](WNDCLASSEXW& c) { c.lpfnWndProc = nullptr; }},
      {"no name", [](WNDCLASSEXW& c) { c.lpszClassName = nullptr; }},
      {"empty name", [](WNDCLASSEXW& c) { c.lpszClassName = WIDE(""); }},
#endif
  };
  for (const auto& c : cases) {
    auto window_class = class_named(name);
    c.spoil(window_class);
    // Each spoiled class is refused with ERROR_INVALID_PARAMETER; a cbSize of 48 is short of the
    // 80 the structure needs.
    EXPECT_EQ(RegisterClassExW(&window_class), 0) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
#ifndef _WIN32
  // Wine reads through a null class.
  EXPECT_EQ(RegisterClassExW(nullptr), 0);
#endif
}

TEST_F(ClassRegistry, ClassesBelongToTheProcessAndErrorsToTheThread) {
  const test_desktop::WideString name = WIDE("RegistryPerProcess");
  auto window_class = class_named(name);
  ASSERT_NE(RegisterClassExW(&window_class), 0);
  // Clears this thread's error, so the check after the join shows the other thread's error did not
  // carry over.
  SetLastError(ERROR_SUCCESS);

  DWORD other_thread_error = 0;
  bool created_there = false;
  // The other thread makes and destroys a window of the class it never registered, then fails to
  // register the class again.
  std::thread([&] {
    // A class registered by another thread serves this one too.
    HWND window = create_window(name);
    created_there = window != nullptr && DestroyWindow(window);
    EXPECT_EQ(RegisterClassExW(&window_class), 0);
    other_thread_error = GetLastError();
  }).join();

  EXPECT_TRUE(created_there);
  EXPECT_EQ(other_thread_error, ERROR_CLASS_ALREADY_EXISTS);
  // This thread's last error is untouched by the other thread's failure.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(UnregisterClassW(name.c_str(), GetModuleHandleW(nullptr)));
}

#ifndef _WIN32
// The stand-in makes top-level windows only, and says so; Windows makes an owned window.
TEST_F(ClassRegistry, OnlyTopLevelWindowsAreMade) {
  const test_desktop::WideString name = WIDE("RegistryTopLevel");
  auto window_class = class_named(name);
  ASSERT_NE(RegisterClassExW(&window_class), 0);
  HWND parent = create_window(name);
  ASSERT_NE(parent, nullptr);
  // A window with a parent is refused off Windows.
  EXPECT_EQ(CreateWindowExW(0, name.c_str(), WIDE("child"), 0, 0, 0, 0, 0, parent, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DestroyWindow(parent));
  EXPECT_TRUE(UnregisterClassW(name.c_str(), nullptr));
}
#endif

// What a window's procedure heard, and how it answers creation.
struct Greeting {
  std::vector<UINT> messages;
  // TRUE lets DefWindowProcW answer WM_NCCREATE; any other value is returned in its place.
  LRESULT nccreate_answer = TRUE;
  // Returned for WM_CREATE; -1 refuses the window.
  LRESULT create_answer = 0;
  LPVOID create_param = nullptr;
};
// A global, because the procedure has no other way to reach the test; each creation clears
// messages first.
Greeting g_greeting;

// Records every message; for WM_CREATE it also records lpCreateParams and answers without
// DefWindowProcW.
LRESULT CALLBACK greeted_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  g_greeting.messages.push_back(message);
  if (message == WM_CREATE) {
    g_greeting.create_param = reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams;
    return g_greeting.create_answer;
  }
  if (message == WM_NCCREATE && g_greeting.nccreate_answer != TRUE) {
    return g_greeting.nccreate_answer;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(ClassRegistry, AWindowHearsItsCreationAndDestructionAndMayRefuseToBeMade) {
  const test_desktop::WideString name = WIDE("RegistryGreeting");
  auto window_class = class_named(name);
  window_class.lpfnWndProc = greeted_procedure;
  ASSERT_NE(RegisterClassExW(&window_class), 0);
  int parameter = 0;
  auto create = [&] {
    g_greeting.messages.clear();
    return CreateWindowExW(0, name.c_str(), WIDE("window"), 0, 0, 0, 0, 0, nullptr, nullptr,
                           nullptr, &parameter);
  };

  HWND window = create();
  ASSERT_NE(window, nullptr);
  // Creation sends WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE and WM_CREATE, in that order.
  EXPECT_EQ(g_greeting.messages,
            (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE}));
  // The last argument of CreateWindowExW arrives as lpCreateParams.
  EXPECT_EQ(g_greeting.create_param, &parameter);
  g_greeting.messages.clear();
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_EQ(g_greeting.messages, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));

  // A refused window hears only of its end, and nothing of it is left.
  g_greeting.nccreate_answer = FALSE;
  // Refused at WM_NCCREATE, the window hears only WM_NCDESTROY, with no WM_DESTROY.
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(g_greeting.messages, (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCDESTROY}));
  g_greeting.nccreate_answer = TRUE;
  g_greeting.create_answer = -1;
  // Refused with -1 at WM_CREATE, the window gets WM_NCDESTROY straight after, with no WM_DESTROY.
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(g_greeting.messages, (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE,
                                                    WM_CREATE, WM_NCDESTROY}));
  g_greeting.create_answer = 0;
  // No window of the class is left from the refused attempts.
  EXPECT_EQ(FindWindowW(name.c_str(), nullptr), nullptr);
  EXPECT_TRUE(UnregisterClassW(name.c_str(), nullptr));

  // With no window, DefWindowProcW answers WM_NCCREATE with 0.
  EXPECT_EQ(DefWindowProcW(nullptr, WM_NCCREATE, 0, 0), 0);
}

}  // namespace
