/*
 * Tests for a Win32-style message queue: posted messages keep their order and come before a quit
 * request, sent messages run on the thread that owns the window, windows end with their thread,
 * GetMessageW refuses what it cannot serve, and (outside the Windows build) a per-thread quota on
 * posted messages. One window class, registered once per suite, uses recording_procedure, which
 * adds each WM_RECORD to a mutex-guarded global list. Each test begins by emptying that list
 * through take_seen. LoopThread makes a window and pumps its messages on a thread of its own, so a
 * test can send across threads and read the loop's exit code after joining it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/test_desktop.h"
#include "win32/win32.h"

namespace {

constexpr UINT WM_RECORD = WM_USER + 10;     // recorded by the procedure
constexpr UINT WM_QUIT_LOOP = WM_USER + 11;  // ends the loop with wParam
constexpr UINT WM_ASK_BACK = WM_USER + 12;   // sends WM_RECORD to the window in wParam first

struct Seen {
  UINT message;
  WPARAM wparam;
  std::thread::id thread;
};

std::mutex g_seen_mutex;
std::vector<Seen> g_seen;

std::vector<Seen> take_seen() {
  std::lock_guard lock(g_seen_mutex);
  // Swapping in an empty vector under the lock means each call returns only what was recorded
  // since the previous call, and clears it.
  return std::exchange(g_seen, {});
}

LRESULT CALLBACK recording_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_RECORD: {
      std::lock_guard lock(g_seen_mutex);
      g_seen.push_back({message, wparam, std::this_thread::get_id()});
      // Doubling wParam lets a caller check that SendMessageW handed back this procedure's answer:
      // sending 5 gives 10.
      return static_cast<LRESULT>(wparam) * 2;
    }
    case WM_QUIT_LOOP:
      PostQuitMessage(static_cast<int>(wparam));
      return 0;
    case WM_ASK_BACK: {
      // The nested send records 21 and answers 42, so WM_ASK_BACK answers 43.
      LRESULT back = SendMessageW(reinterpret_cast<HWND>(wparam), WM_RECORD, 21, 0);
      return back + 1;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

class MessageQueue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_desktop::use_private_desktop();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(WNDCLASSEXW);
    window_class.lpfnWndProc = recording_procedure;
    window_class.lpszClassName = kClass;
    ASSERT_NE(RegisterClassExW(&window_class), 0);
  }
  static void TearDownTestSuite() { UnregisterClassW(kClass, nullptr); }
  // Drops any records an earlier test left behind.
  void SetUp() override { take_seen(); }

  static HWND create_window() {
    return CreateWindowExW(0, kClass, WIDE("queue"), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
  }

  // Runs a message loop on a thread of its own; the window is made there.
  struct LoopThread {
    std::promise<HWND> made;
    std::thread thread;
    int exit_code = -1;

    LoopThread() {
      auto future = made.get_future();
      thread = std::thread([this] {
        HWND window = create_window();
        // The window is handed over before the loop starts, and the constructor blocks on the
        // future, so `window` is set once construction returns.
        made.set_value(window);
        MSG msg{};
        BOOL got;
        while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
        // GetMessageW returns 0 for WM_QUIT, whose wParam carries the code given to
        // PostQuitMessage; a -1 error result leaves exit_code at -1.
        exit_code = got == 0 ? static_cast<int>(msg.wParam) : -1;
        DestroyWindow(window);
      });
      window = future.get();
    }
    ~LoopThread() {
      if (thread.joinable()) {
        // Only reached when the test has not joined the thread itself; the procedure turns
        // WM_QUIT_LOOP into PostQuitMessage on the loop thread.
        PostMessageW(window, WM_QUIT_LOOP, 0, 0);
        thread.join();
      }
    }
    HWND window = nullptr;
  };

  static constexpr const WCHAR* kClass = WIDE("MessageQueueTest");
};

TEST_F(MessageQueue, PostedMessagesKeepTheirOrderAndQuitComesAfterThem) {
  HWND window = create_window();
  ASSERT_NE(window, nullptr);
  // The quit request is made before the four posts, yet GetMessageW returns all four before it
  // reports WM_QUIT.
  PostQuitMessage(7);
  for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessageW(window, WM_RECORD, i, 0));
  ASSERT_TRUE(PostMessageW(nullptr, WM_RECORD, 4, 0));  // a message for the thread itself

  MSG msg{};
  std::vector<WPARAM> order;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    order.push_back(msg.wParam);
    EXPECT_EQ(msg.hwnd, msg.wParam == 4 ? nullptr : window);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3, 4}));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(take_seen().size(), 3u);  // the thread message has no window to go to
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(MessageQueue, PostsToADestroyedWindowAreDropped) {
  HWND window = create_window();
  ASSERT_TRUE(PostMessageW(window, WM_RECORD, 1, 0));
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(PostMessageW(window, WM_RECORD, 2, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageW(window, WM_RECORD, 3, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  PostQuitMessage(0);
  MSG msg{};
  // Returning 0 at once shows that the post with wParam 1, queued before DestroyWindow, was
  // dropped as well.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_TRUE(take_seen().empty());
}

TEST_F(MessageQueue, SentMessagesAreHandledOnTheWindowsOwnThread) {
  LoopThread loop;
  ASSERT_NE(loop.window, nullptr);
  EXPECT_EQ(SendMessageW(loop.window, WM_RECORD, 5, 0), 10);
  auto seen = take_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, loop.thread.get_id());

  // Only the owning thread destroys a window.
  EXPECT_FALSE(DestroyWindow(loop.window));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The refused DestroyWindow leaves the window working on its own thread.
  EXPECT_EQ(SendMessageW(loop.window, WM_RECORD, 6, 0), 12);

  ASSERT_TRUE(PostMessageW(loop.window, WM_QUIT_LOOP, 3, 0));
  loop.thread.join();
  EXPECT_EQ(loop.exit_code, 3);
  // Once the loop thread has ended and destroyed its window, a send answers 0.
  EXPECT_EQ(SendMessageW(loop.window, WM_RECORD, 7, 0), 0);
}

TEST_F(MessageQueue, AThreadWaitingInSendMessageHandlesMessagesSentToItsWindows) {
  LoopThread loop;
  HWND own = create_window();
  ASSERT_NE(own, nullptr);
  // The other thread's procedure sends WM_RECORD back to our window before answering.
  EXPECT_EQ(SendMessageW(loop.window, WM_ASK_BACK, reinterpret_cast<WPARAM>(own), 0), 43);
  auto seen = take_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].wparam, 21u);
  // The thread id shows that the nested send ran on this thread while it waited in its own
  // SendMessageW.
  EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(DestroyWindow(own));
}

TEST_F(MessageQueue, AnEndingThreadTakesItsWindowsWithIt) {
  HWND left_behind = nullptr;
  // The thread ends without destroying the window it made.
  std::thread([&] { left_behind = create_window(); }).join();
  ASSERT_NE(left_behind, nullptr);
  EXPECT_EQ(SendMessageW(left_behind, WM_RECORD, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  WCHAR name[64];
  // Even the class lookup fails: the handle no longer names any window.
  EXPECT_EQ(GetClassNameW(left_behind, name, 64), 0);
}

TEST_F(MessageQueue, GetMessageRefusesWhatItCannotServe) {
  MSG msg{};
#ifndef _WIN32
  // Windows refuses a null message too; Wine writes through it.
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
#endif
  HWND gone = create_window();
  ASSERT_TRUE(DestroyWindow(gone));
  EXPECT_EQ(GetMessageW(&msg, gone, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // Another thread's window only filters: nothing of it ever comes, but the quit request does.
  LoopThread loop;
  PostQuitMessage(3);
  // The other thread's window only filters; the quit request still comes through and GetMessageW
  // returns 0.
  EXPECT_EQ(GetMessageW(&msg, loop.window, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  COPYDATASTRUCT data{1, 0, nullptr};
  // WM_COPYDATA points into the sender's memory, so it can only be sent; a post fails with
  // ERROR_MESSAGE_SYNC_ONLY.
  EXPECT_FALSE(PostMessageW(loop.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
  EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
}

#ifndef _WIN32
// Wine does not enforce Windows' quota on posted messages: 20 000 posts all succeed there.
TEST_F(MessageQueue, AThreadHoldsAtMostTenThousandPostedMessages) {
  HWND window = create_window();
  ASSERT_NE(window, nullptr);
  // These 9,999 window posts, plus the one thread post below, fill the thread's 10,000 slots.
  for (WPARAM i = 0; i < 9'999; ++i) ASSERT_TRUE(PostMessageW(window, WM_RECORD, i, 0)) << i;
  ASSERT_TRUE(PostMessageW(nullptr, WM_RECORD, 9'999, 0));  // the thread's own count too

  DWORD other_error = 0;
  BOOL other_posted = TRUE;
  // A post from another thread counts against the receiving thread's queue as well.
  std::thread([&] {
    other_posted = PostMessageW(window, WM_RECORD, 10'000, 0);
    other_error = GetLastError();
  }).join();
  EXPECT_FALSE(other_posted);
  EXPECT_EQ(other_error, ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_FALSE(PostMessageW(nullptr, WM_RECORD, 10'000, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);

  // Each message taken makes room for one; the quit request needs none.
  MSG msg{};
  // Taking one message frees exactly one slot, so the next post succeeds and the one after it
  // fails.
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_TRUE(PostMessageW(window, WM_RECORD, 10'000, 0));
  EXPECT_FALSE(PostMessageW(window, WM_RECORD, 10'001, 0));
  PostQuitMessage(5);
  std::size_t taken = 0;
  WPARAM last = 0;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ++taken;
    last = msg.wParam;
  }
  // 9,999 messages were left after the first was taken, plus the post with wParam 10,000, which
  // comes last; the quit request follows them with its 5.
  EXPECT_EQ(taken, 10'000u);
  EXPECT_EQ(last, 10'000u);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_TRUE(DestroyWindow(window));
}
#endif

}  // namespace
