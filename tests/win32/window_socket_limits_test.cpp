// What another process can make this process hold through a window's socket: one sent
// message per connection at a time, and a bounded number of connections. Only the stand-in has
// window sockets, so these tests stay out of the Windows build.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "win32/desktop_folder.h"
#include "win32/test_desktop.h"
#include "win32/win32.h"
#include "win32/window_sockets.h"
#include "win32/wire_frame.h"

namespace {

constexpr UINT WM_END_LOOP = WM_USER + 20;

// The window procedure holds every WM_COPYDATA until released, and answers its dwData.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_released = false;
std::vector<ULONG_PTR> g_handled;

LRESULT CALLBACK holding_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    auto id = reinterpret_cast<const COPYDATASTRUCT*>(lparam)->dwData;
    std::unique_lock lock(g_mutex);
    g_handled.push_back(id);
    g_changed.notify_all();
    g_changed.wait(lock, [] { return g_released; });
    return static_cast<LRESULT>(id);
  }
  if (message == WM_END_LOOP) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A window of this process on a thread of its own, reached through its socket as another
// process reaches it.
class WindowSocketLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_desktop::use_private_desktop();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(WNDCLASSEXW);
    window_class.lpfnWndProc = holding_procedure;
    window_class.lpszClassName = u"HoldingWindow";
    ASSERT_NE(RegisterClassExW(&window_class), 0);
  }
  void SetUp() override {
    g_released = false;
    g_handled.clear();
    std::promise<HWND> made;
    auto window = made.get_future();
    m_thread = std::thread([&made] {
      HWND own = CreateWindowExW(0, u"HoldingWindow", u"holding", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
      made.set_value(own);
      MSG msg{};
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(own);
    });
    m_window = window.get();
    ASSERT_NE(m_window, nullptr);
  }
  void TearDown() override {
    release();
    PostMessageW(m_window, WM_END_LOOP, 0, 0);
    m_thread.join();
  }

  int connect_raw() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto path = win32::window_socket_path(*win32::desktop_folder(), m_window);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  static void release() {
    std::lock_guard lock(g_mutex);
    g_released = true;
    g_changed.notify_all();
  }
  static bool wait_until_handled(std::size_t count) {
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::seconds(10),
                              [count] { return g_handled.size() >= count; });
  }

  HWND m_window = nullptr;
  std::thread m_thread;
};

std::vector<std::uint8_t> copy_data_frame(ULONG_PTR id, std::size_t size) {
  auto header = win32::encode_request_header(win32::FrameKind::Send, WM_COPYDATA, 0, 0, id,
                                             static_cast<std::uint32_t>(size));
  std::vector<std::uint8_t> frame(header.begin(), header.end());
  frame.resize(frame.size() + size, 0x5A);
  return frame;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Exactly `size` bytes, or nothing when they do not come within ten seconds.
std::vector<std::uint8_t> read_bytes(int fd, std::size_t size, int timeout_ms = 10000) {
  std::vector<std::uint8_t> out(size);
  std::size_t filled = 0;
  while (filled < size) {
    pollfd descriptor{fd, POLLIN, 0};
    if (::poll(&descriptor, 1, timeout_ms) <= 0) return {};
    ssize_t received = ::recv(fd, out.data() + filled, size - filled, 0);
    if (received <= 0) return {};
    filled += static_cast<std::size_t>(received);
  }
  return out;
}

LRESULT reply_result(const std::vector<std::uint8_t>& reply) {
  EXPECT_EQ(win32::read_u32(&reply[4]), static_cast<std::uint32_t>(win32::FrameKind::Reply));
  return static_cast<LRESULT>(win32::read_u64(&reply[8]));
}

// 400 messages of 4 MiB written on one connection once took the process to 1.4 GB: now the
// next frame stays in the sender's socket until the message before it has been answered.
TEST_F(WindowSocketLimits, AConnectionIsReadOneSentMessageAtATime) {
  int fd = connect_raw();
  ASSERT_TRUE(write_all(fd, copy_data_frame(1, 16)));
  ASSERT_TRUE(wait_until_handled(1));

  // While the first is held, write 1 MiB messages for as long as anyone reads them.
  constexpr std::size_t kMessageSize = 1 << 20;
  constexpr std::size_t kAttempted = 32;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::vector<std::uint8_t> unsent;
  std::size_t written = 0, frames = 1;
  while (frames <= kAttempted) {
    if (unsent.empty()) unsent = copy_data_frame(++frames, kMessageSize);
    ssize_t sent = ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
      unsent.erase(unsent.begin(), unsent.begin() + sent);
      continue;
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    pollfd descriptor{fd, POLLOUT, 0};
    if (::poll(&descriptor, 1, 1000) == 0) break;  // nobody reads any more
  }
  // The socket buffers and one read buffer of the receiving side, not 32 MiB.
  EXPECT_LT(written, 4 * kMessageSize);

  // Released, every message is handled in order and answered, the rest read as they go.
  release();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!unsent.empty()) ASSERT_TRUE(write_all(fd, unsent));
  for (std::size_t id = 1; id <= frames; ++id) {
    auto reply = read_bytes(fd, win32::kReplySize);
    ASSERT_EQ(reply.size(), win32::kReplySize) << id;
    EXPECT_EQ(reply_result(reply), static_cast<LRESULT>(id));
  }
  std::lock_guard lock(g_mutex);
  std::vector<ULONG_PTR> expected;
  for (std::size_t id = 1; id <= frames; ++id) expected.push_back(id);
  EXPECT_EQ(g_handled, expected);
  ::close(fd);
}

TEST_F(WindowSocketLimits, ConnectionsBeyondTheCapWaitUntilOneEnds) {
  // Every connection up to the cap holds a sent message, the first one in the procedure.
  std::vector<int> held;
  for (std::size_t i = 1; i <= win32::kMaxConnections; ++i) {
    held.push_back(connect_raw());
    ASSERT_TRUE(write_all(held.back(), copy_data_frame(i, 8)));
  }
  ASSERT_TRUE(wait_until_handled(1));

  // One more: its window query is not read, let alone answered, while all of them stay.
  int extra = connect_raw();
  auto query = win32::encode_request_header(win32::FrameKind::Query, 0, 0, 0, 0, 0);
  ASSERT_TRUE(write_all(extra, std::vector<std::uint8_t>(query.begin(), query.end())));
  EXPECT_TRUE(read_bytes(extra, win32::kInfoReplyHeaderSize, 500).empty());

  release();
  for (int fd : held) {
    EXPECT_EQ(read_bytes(fd, win32::kReplySize).size(), win32::kReplySize);
    ::close(fd);
  }
  auto reply = read_bytes(extra, win32::kInfoReplyHeaderSize);
  ASSERT_EQ(reply.size(), win32::kInfoReplyHeaderSize);
  EXPECT_EQ(win32::read_u32(&reply[4]), static_cast<std::uint32_t>(win32::FrameKind::QueryReply));
  ::close(extra);
}

}  // namespace
