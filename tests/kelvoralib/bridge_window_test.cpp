/*
 * Exercises the bridge window and its helpers. One window is made per launch and lives from the
 * running signal to its clean-up, and a second window is refused while one exists. The tests also
 * cover the window list after a client is killed, class-prefix destruction limited to the calling
 * thread, the global reset, and payload hex formatting. These tests share process-wide state (the
 * GAME_RUNNING flag, the game status channel, WINDOW_HANDLE and the RecordedLog), so log checks
 * start from a mark taken before the test acts.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kelvoralib/bridge_test_fixture.h"
#include "kelvoralib/client_protocol.h"
#include "kelvoralib/credentials.h"
#include "kelvoralib/game_running.h"
#include "kelvoralib/game_status.h"

namespace {

using bridge_test::BridgeRun;
using bridge_test::game_log_since;
using bridge_test::run_client;

class BridgeWindow : public ::testing::Test {
 protected:
  // Getting the RecordedLog here installs its recorder before any bridge code logs; the
  // credentials given leave the characters count empty.
  void SetUp() override {
    test_desktop::use_private_desktop();
    RecordedLog::get();
    set_credentials("42", "", "ticket", "EUR", "/games/Binaries/Kelvora.exe");
  }
};

// EnumWindows calls the captureless lambda once per top-level window, passing the vector's address
// through the LPARAM; returning TRUE keeps the enumeration going.
std::vector<HWND> listed_windows() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND each, LPARAM into) {
        reinterpret_cast<std::vector<HWND>*>(into)->push_back(each);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// Two launches in a row show that clean-up leaves nothing behind that would stop the next window
// from being made.
TEST_F(BridgeWindow, LivesFromItsSignalToItsCleanUpAndIsMadeAfreshForEveryLaunch) {
  auto status = subscribe_game_status();
  for (int launch = 1; launch <= 2; ++launch) {
    std::size_t mark = RecordedLog::get().mark();
    // The flag and a true status are in place before BridgeRun starts, since the window lives from
    // that signal.
    GAME_RUNNING().store(true);
    ASSERT_TRUE(GAME_STATUS_SENDER().send(true));
    BridgeRun bridge;
    ASSERT_NE(bridge.window, nullptr);
    WCHAR name[32];
    // GetClassNameW returns the copied length without the terminator: 14 for "LAUNCHER_CLASS".
    ASSERT_EQ(GetClassNameW(bridge.window, name, 32), 14);
    EXPECT_EQ(test_desktop::WideString(name), WIDE("LAUNCHER_CLASS"));
    EXPECT_EQ(FindWindowW(WIDE("LAUNCHER_CLASS"), WIDE("LAUNCHER_WINDOW")), bridge.window);
    auto listed = listed_windows();
    EXPECT_NE(std::find(listed.begin(), listed.end(), bridge.window), listed.end());

    // A second bridge window cannot be made while this one exists.
    std::size_t second_mark = RecordedLog::get().mark();
    // The class is still registered by the live window, so registering it again fails, and the
    // error is both returned and logged.
    auto refused = run_bridge_window(std::make_shared<runtime::Notify>());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to register window class");
    EXPECT_EQ(RecordedLog::get().since(second_mark).at(0),
              (RecordedLog::Line{logging::Level::Error, "kelvoralib::game",
                                 "Failed to register window class"}));

    EXPECT_EQ(run_client("1").transcript,
              (std::vector<std::string>{"reply 2 launcher 34003200", "request 1 result 1"}));
    // Posting the exit drives the clean-up path whose log lines are checked below; finish must
    // report success before the log is read.
    bridge.post_exit();
    ASSERT_TRUE(bridge.finish());

    // Formatted as lower-case hex after 0x to match the creation line the window logs.
    char handle_text[32];
    std::snprintf(handle_text, sizeof handle_text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(bridge.window)));
    // Its whole life in the log, with the messages Win32 sends a window while it is made
    // and destroyed. The signal comes before "Entering message loop", so the refusal above
    // may be logged ahead of it.
    auto log = game_log_since(mark);
    // Five creation lines, the loop entry and six closing lines make the minimum of 12; other
    // lines may fall between them.
    ASSERT_GE(log.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              (std::vector<std::string>{"Received message: 36", "Received message: 129",
                                        "Received message: 131", "Received message: 1",
                                        std::string("Window created with HWND: ") + handle_text}))
        << "launch " << launch;
    EXPECT_NE(std::find(log.begin(), log.end(), "Entering message loop"), log.end());
    EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()),
              (std::vector<std::string>{
                  "Received WM_GAME_EXITED message", "Exiting message loop", "Received message: 2",
                  "Received message: 130", "Global state reset completed",
                  "Kelvora ClassName does not exist or is already unregistered"}))
        << "launch " << launch;
    // After clean-up the running flag, the status, the stored handle and the class window must all
    // be gone.
    EXPECT_FALSE(is_game_running());
    EXPECT_FALSE(status.borrow());
    bool stored = true;
    WINDOW_HANDLE().with_lock([&](std::optional<HWND>& slot) { stored = slot.has_value(); });
    EXPECT_FALSE(stored);
    EXPECT_EQ(FindWindowW(WIDE("LAUNCHER_CLASS"), nullptr), nullptr);
  }
}

// A client started with no requests and a delay of 60000 ms stays alive until it is killed; its
// output goes to a file in the private desktop's folder.
TEST_F(BridgeWindow, AKilledClientsWindowIsNeverListed) {
  BridgeRun bridge;
  auto client = bridge_test::start_client(
      {{"KELVORA_CLIENT_REQUESTS", ""}, {"KELVORA_CLIENT_DELAY_MS", "60000"}},
      std::filesystem::path(test_desktop::use_private_desktop()) / "killed.txt");
  ASSERT_TRUE(client.started());
  HWND client_window = test_desktop::wait_for_window(WIDE("KelvoraGameClient"));
  ASSERT_NE(client_window, nullptr);
  client.kill();

  // Once killed, the client's window must be absent from the top-level list while the bridge
  // window is still there.
  auto listed = listed_windows();
  EXPECT_EQ(std::find(listed.begin(), listed.end(), client_window), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), bridge.window), listed.end());
  bridge.post_exit();
  EXPECT_TRUE(bridge.finish());
}

LRESULT CALLBACK plain_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

// Registers a class under the given name with default handling and creates a zero-sized window of
// it, owned by the calling thread.
HWND window_of_class(const WCHAR* name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(WNDCLASSEXW);
  window_class.lpfnWndProc = plain_procedure;
  window_class.lpszClassName = name;
  RegisterClassExW(&window_class);
  return CreateWindowExW(0, name, WIDE(""), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// destroy_class_windows is called as an enumeration callback with the wanted class name in its
// LPARAM. Only the window whose class starts with that name and which was made on this thread is
// destroyed. A shorter name, another name and another thread's window all stay, and it returns
// true each time.
TEST_F(BridgeWindow, ClassWindowsAreDestroyedByPrefixOnlyOnTheirOwnThread) {
  const WCHAR* wanted = WIDE("LAUNCHER_CLASS");
  auto lparam = reinterpret_cast<LPARAM>(wanted);
  HWND longer = window_of_class(WIDE("LAUNCHER_CLASS_EXTRA"));
  HWND shorter = window_of_class(WIDE("LAUNCHER_CLAS"));
  HWND other = window_of_class(WIDE("SOMETHING_ELSE"));
  std::promise<HWND> made;
  std::promise<void> checked;
  // The owner thread keeps its window until the checks are done and then destroys it itself, since
  // a window can be destroyed only by the thread that made it.
  std::thread owner([&] {
    HWND own = window_of_class(WIDE("LAUNCHER_CLASS_THREAD"));
    made.set_value(own);
    checked.get_future().wait();
    DestroyWindow(own);
  });
  HWND elsewhere = made.get_future().get();

  for (HWND window : {longer, shorter, other, elsewhere}) {
    EXPECT_TRUE(destroy_class_windows(window, lparam));
  }
  WCHAR name[64];
  // GetClassNameW returns 0 for a handle whose window is gone.
  EXPECT_EQ(GetClassNameW(longer, name, 64), 0);  // destroyed
  EXPECT_GT(GetClassNameW(shorter, name, 64), 0);
  EXPECT_GT(GetClassNameW(other, name, 64), 0);
  EXPECT_GT(GetClassNameW(elsewhere, name, 64), 0);  // another thread's window stays
  checked.set_value();
  owner.join();
  DestroyWindow(shorter);
  DestroyWindow(other);
}

// With no receiver subscribed, the status send inside reset_global_state fails and is logged as an
// error before the reset's own info line; the test skips if some receiver would hear it.
TEST_F(BridgeWindow, ResettingTheGlobalStateReportsAStatusNobodyHears) {
  if (GAME_STATUS_SENDER().receiver_count() > 0) GTEST_SKIP() << "a receiver exists elsewhere";
  std::size_t mark = RecordedLog::get().mark();
  GAME_RUNNING().store(true);
  reset_global_state();
  EXPECT_FALSE(is_game_running());
  EXPECT_EQ(
      RecordedLog::get().since(mark),
      (std::vector<RecordedLog::Line>{
          {logging::Level::Error, "kelvoralib::game", "Failed to send game status: channel closed"},
          {logging::Level::Info, "kelvoralib::game", "Global state reset completed"}}));
}

// format_payload_hex writes each byte as exactly two upper-case hex digits, keeping a leading
// zero.
TEST(PayloadHex, EachByteIsTwoUpperCaseDigits) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x00, "00"}, {0x0A, "0A"}, {0x5F, "5F"}, {0xAB, "AB"}, {0xFF, "FF"}};
  for (const auto& [byte, text] : cases) EXPECT_EQ(format_payload_hex(byte), text);
}

}  // namespace
