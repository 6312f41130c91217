/*
 * Runs this program in two roles. Started with kPeerSetting in its environment, it becomes a peer
 * that serves one window of the named class; otherwise it runs the tests, which start such peers
 * and reach their windows across the process boundary. The tests check that another process's
 * window can be listed, found and named but not destroyed, and that WM_COPYDATA crosses with the
 * echo arriving before SendMessageW returns. They also check that posts keep their order and that
 * a killed peer's window becomes unreachable. Off Windows, they check that malformed frames on a
 * window's socket end only that connection.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "win32/test_desktop.h"
#include "win32/test_process.h"
#include "win32/win32.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "win32/wire_frame.h"
#endif

namespace {

using test_desktop::wide;

// The peer: this same program started with WRENFALL_WIN32_TEST_PEER=<class> in its
// environment (an argument would reach the test framework). It makes a window of that class and
// serves it until told to quit:
// - WM_COPYDATA with dwData 1 sends the bytes back to the sender's window (wParam) as
//   dwData 2 before it answers, and answers 0x1000 plus the byte count;
// - posted WM_PEER_COUNT messages must arrive with wParam 0, 1, 2, ... in that order;
// - posted WM_PEER_QUIT ends the peer with wParam as its exit code, or 99 when a counted
//   message arrived out of order.
constexpr UINT WM_PEER_COUNT = WM_USER + 8;
// The posted message that ends the peer, with wParam as its exit code.
constexpr UINT WM_PEER_QUIT = WM_USER + 7;
// dwData values: a request asks for an echo, and the echo comes back marked as a reply.
constexpr ULONG_PTR kEchoRequest = 1;
constexpr ULONG_PTR kEchoReply = 2;

// The wParam that the next WM_PEER_COUNT must carry.
WPARAM g_peer_next_count = 0;
// Stays false once any count arrives out of order.
bool g_peer_in_order = true;

LRESULT CALLBACK peer_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data->dwData == kEchoRequest) {
      // The echo points at the incoming bytes and is sent with SendMessageW before this message
      // returns, so the client hears it while its own send is still waiting.
      COPYDATASTRUCT echo{kEchoReply, data->cbData, data->lpData};
      SendMessageW(reinterpret_cast<HWND>(wparam), WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                   reinterpret_cast<LPARAM>(&echo));
    }
    // For example, 3 bytes give 0x1003.
    return 0x1000 + static_cast<LRESULT>(data->cbData);
  }
  if (message == WM_PEER_COUNT) {
    g_peer_in_order = g_peer_in_order && wparam == g_peer_next_count;
    ++g_peer_next_count;
    return 0;
  }
  if (message == WM_PEER_QUIT) {
    PostQuitMessage(g_peer_in_order ? static_cast<int>(wparam) : 99);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Registers the class, makes the window and pumps messages until WM_QUIT. Returns 90 if
// registration fails and 91 if the window cannot be made.
int run_peer(const test_desktop::WideString& class_name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(WNDCLASSEXW);
  window_class.lpfnWndProc = peer_procedure;
  window_class.lpszClassName = class_name.c_str();
  if (RegisterClassExW(&window_class) == 0) return 90;
  HWND window = CreateWindowExW(0, class_name.c_str(), WIDE("peer window"), 0, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
  if (window == nullptr) return 91;
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  DestroyWindow(window);
  // After GetMessageW returns 0, msg holds WM_QUIT, whose wParam is the code given to
  // PostQuitMessage.
  return static_cast<int>(msg.wParam);
}

constexpr const char* kPeerSetting = "WRENFALL_WIN32_TEST_PEER";

// Runs before the test framework: a peer never reaches the tests.
[[maybe_unused]] const bool g_is_peer = [] {
  // Runs during static initialisation; std::_Exit ends the peer there, without running atexit
  // handlers or static destructors.
  const char* class_name = std::getenv(kPeerSetting);
  // An empty value counts as unset.
  if (class_name != nullptr && *class_name != 0) std::_Exit(run_peer(wide(class_name)));
  return false;
}();

struct Reply {
  // The dwData of the received WM_COPYDATA.
  ULONG_PTR id;
  std::vector<std::uint8_t> bytes;
  // The sender's window, taken from wParam.
  HWND sender;
  // True when the message came while send_copy's SendMessageW had not yet returned.
  bool before_return;
};
// Filled by client_procedure and cleared before each exchange.
std::vector<Reply> g_replies;
bool g_send_returned = false;

// Copies the bytes at once, since WM_COPYDATA data is valid only while the message is handled.
// Answers 1.
LRESULT CALLBACK client_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  const auto* bytes = static_cast<const std::uint8_t*>(data->lpData);
  // A zero byte count may come with a null pointer, so the empty vector is built without reading
  // it.
  g_replies.push_back({data->dwData,
                       data->cbData == 0 ? std::vector<std::uint8_t>()
                                         : std::vector<std::uint8_t>(bytes, bytes + data->cbData),
                       reinterpret_cast<HWND>(wparam), !g_send_returned});
  return 1;
}

// Starts this program as a child with the peer setting and waits until a window of the class
// appears.
class Peer {
 public:
  explicit Peer(const std::string& class_name) : m_class(wide(class_name)) {
    // No arguments; the class name travels in the environment.
    m_child = test_process::start(test_process::this_program(), {}, {{kPeerSetting, class_name}});
    EXPECT_TRUE(m_child.started());
    window = test_desktop::wait_for_window(m_class);
  }
  std::uint32_t pid() const { return m_child.id(); }
  // Waits for the peer to end; its exit code, or -1 when it was killed.
  std::int64_t wait() { return m_child.wait(); }
  void kill() { m_child.kill(); }

  HWND window = nullptr;

 private:
  test_desktop::WideString m_class;
  test_process::Child m_child;
};

#ifndef _WIN32
// Names a window's socket with its handle as 16 hex digits; the 17th byte holds the NUL, so a
// handle of 0x1234 gives "0000000000001234".
std::filesystem::path socket_of(HWND window) {
  char name[17];
  std::snprintf(name, sizeof name, "%016llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  return test_desktop::socket_folder() / name;
}
#endif

// Collects every window through EnumWindows, passing the vector as the LPARAM; the callback
// returns TRUE to keep going.
bool is_listed(HWND window) {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND each, LPARAM into) {
        reinterpret_cast<std::vector<HWND>*>(into)->push_back(each);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return std::find(all.begin(), all.end(), window) != all.end();
}

class CrossProcess : public ::testing::Test {
 protected:
  // Sets up the private desktop and the client class once for the whole suite.
  static void SetUpTestSuite() {
    test_desktop::use_private_desktop();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(WNDCLASSEXW);
    window_class.lpfnWndProc = client_procedure;
    window_class.lpszClassName = WIDE("CrossProcessClient");
    ASSERT_NE(RegisterClassExW(&window_class), 0);
  }
  // Each test gets a fresh client window and an empty reply list.
  void SetUp() override {
    g_replies.clear();
    own = CreateWindowExW(0, WIDE("CrossProcessClient"), WIDE("client"), 0, 0, 0, 0, 0, nullptr,
                          nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
  }
  void TearDown() override { DestroyWindow(own); }

  // An empty payload goes as a null pointer with size 0. The flag is false during the send, so
  // replies arriving then are marked before_return.
  LRESULT send_copy(HWND to, ULONG_PTR id, const std::vector<std::uint8_t>& bytes) {
    COPYDATASTRUCT data{id, static_cast<DWORD>(bytes.size()),
                        bytes.empty() ? nullptr : const_cast<std::uint8_t*>(bytes.data())};
    g_send_returned = false;
    LRESULT result = SendMessageW(to, WM_COPYDATA, reinterpret_cast<WPARAM>(own),
                                  reinterpret_cast<LPARAM>(&data));
    g_send_returned = true;
    return result;
  }

  HWND own = nullptr;
};

TEST_F(CrossProcess, AnotherProcessesWindowIsListedFoundAndNamedButNotOurs) {
  Peer peer("PeerListed");
  ASSERT_NE(peer.window, nullptr);
#ifndef _WIN32
  // The stand-in's handles carry their process; Windows' handles are numbers of its own.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(peer.window) >> 32, peer.pid());
#endif
  EXPECT_TRUE(is_listed(peer.window));
  EXPECT_TRUE(is_listed(own));

  WCHAR name[256];
  // The count excludes the NUL: "PeerListed" is 10 characters.
  EXPECT_EQ(GetClassNameW(peer.window, name, 256), 10);
  EXPECT_EQ(test_desktop::WideString(name), WIDE("PeerListed"));
  // A buffer of 5 holds 4 characters and the NUL, so the name is cut to "Peer".
  EXPECT_EQ(GetClassNameW(peer.window, name, 5), 4);
  EXPECT_EQ(test_desktop::WideString(name), WIDE("Peer"));
  EXPECT_EQ(FindWindowW(WIDE("PeerListed"), WIDE("peer window")), peer.window);
  EXPECT_EQ(FindWindowW(WIDE("PeerListed"), WIDE("another title")), nullptr);
  // Class names must match whole; a prefix finds nothing.
  EXPECT_EQ(FindWindowW(WIDE("Peer"), nullptr), nullptr);

  // A window of another process cannot be destroyed from here.
  EXPECT_FALSE(DestroyWindow(peer.window));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // The peer exits with the posted code 5, after which its window is no longer listed.
  ASSERT_TRUE(PostMessageW(peer.window, WM_PEER_QUIT, 5, 0));
  EXPECT_EQ(peer.wait(), 5);
  EXPECT_FALSE(is_listed(peer.window));
#ifndef _WIN32
  EXPECT_FALSE(std::filesystem::exists(socket_of(peer.window)));
#endif
}

TEST_F(CrossProcess, CopyDataCrossesAndTheReplyArrivesBeforeSendMessageReturns) {
  Peer peer("PeerEcho");
  ASSERT_NE(peer.window, nullptr);
  // Covers an empty payload, three bytes that include 0x00 and 0xFF, and 1 MiB.
  std::vector<std::vector<std::uint8_t>> payloads = {
      {},
      {0x0A, 0xFF, 0x00},
      std::vector<std::uint8_t>(1 << 20, 0x5A),
  };
#ifndef _WIN32
  // The largest payload the stand-in's frames carry.
  payloads.emplace_back(win32::kMaxPayload, 0x01);
#endif
  for (const auto& payload : payloads) {
    g_replies.clear();
    EXPECT_EQ(send_copy(peer.window, kEchoRequest, payload),
              0x1000 + static_cast<LRESULT>(payload.size()));
    ASSERT_EQ(g_replies.size(), 1u) << payload.size();
    EXPECT_EQ(g_replies[0].id, kEchoReply);
    EXPECT_TRUE(g_replies[0].bytes == payload) << payload.size();
    EXPECT_EQ(g_replies[0].sender, peer.window);
    EXPECT_TRUE(g_replies[0].before_return);
  }
  // Other ids get no echo; the answer still comes back.
  g_replies.clear();
  // Id 9 gets no echo; two bytes give 0x1002.
  EXPECT_EQ(send_copy(peer.window, 9, {1, 2}), 0x1002);
  EXPECT_TRUE(g_replies.empty());
}

TEST_F(CrossProcess, PostsFromOneSenderArriveInOrder) {
  Peer peer("PeerOrder");
  ASSERT_NE(peer.window, nullptr);
  // The peer exits with 4 only if all 200 counts came in order; otherwise it exits with 99.
  for (WPARAM i = 0; i < 200; ++i) ASSERT_TRUE(PostMessageW(peer.window, WM_PEER_COUNT, i, 0));
  ASSERT_TRUE(PostMessageW(peer.window, WM_PEER_QUIT, 4, 0));
  EXPECT_EQ(peer.wait(), 4);
}

TEST_F(CrossProcess, ADeadProcessesWindowIsNeverListedNorReached) {
  Peer peer("PeerDead");
  ASSERT_NE(peer.window, nullptr);
  HWND dead = peer.window;
  peer.kill();
#ifndef _WIN32
  // The stand-in's window sockets: a killed process leaves its own behind, until it is seen.
  ASSERT_TRUE(std::filesystem::exists(socket_of(dead)));
#endif

  // Listing passes over the dead window, and off Windows the listing also removes its socket.
  EXPECT_FALSE(is_listed(dead));
  EXPECT_EQ(FindWindowW(WIDE("PeerDead"), nullptr), nullptr);
#ifndef _WIN32
  EXPECT_FALSE(std::filesystem::exists(socket_of(dead)));
#endif
  // Sending to the dead window returns 0 and sets ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(send_copy(dead, kEchoRequest, {1}), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageW(dead, WM_PEER_QUIT, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  WCHAR name[16];
  EXPECT_EQ(GetClassNameW(dead, name, 16), 0);
}

// The stand-in's own frames on its window sockets, which Windows does not have.
#ifndef _WIN32
// Connects to a window's socket as a misbehaving process would.
int connect_raw(HWND window) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = socket_of(window).string();
  // Copies the path together with its NUL terminator.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the other side ends the connection within five seconds.
bool ended_by_peer(int fd) {
  // Waits up to 5000 ms. A recv of 0 or an error counts as the peer ending the connection; data
  // arriving, or a timeout, does not.
  pollfd descriptor{fd, POLLIN, 0};
  if (::poll(&descriptor, 1, 5000) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

std::vector<std::uint8_t> header(std::uint32_t magic, std::uint32_t kind, UINT message,
                                 std::uint32_t size) {
  // Builds a valid request header, then overwrites its first four bytes with the given magic.
  auto bytes = win32::encode_request_header(static_cast<win32::FrameKind>(kind), message, 0, 0,
                                            kEchoRequest, size);
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  // Writes the low byte first, so 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(magic >> (8 * i));
  return out;
}

TEST_F(CrossProcess, MalformedFramesEndTheirConnectionAndNothingElse) {
  Peer peer("PeerMalformed");
  ASSERT_NE(peer.window, nullptr);
  const std::uint32_t magic = win32::kFrameMagic;
  const std::uint32_t cap = static_cast<std::uint32_t>(win32::kMaxPayload);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> refused = {
      {"bad magic", header(0x12345678, 1, WM_COPYDATA, 0)},
      {"unknown kind", header(magic, 9, WM_COPYDATA, 0)},
      {"a reply where a request belongs", header(magic, 4, WM_COPYDATA, 0)},
      {"payload over the cap", header(magic, 1, WM_COPYDATA, cap + 1)},
      {"payload of 4 GiB", header(magic, 1, WM_COPYDATA, 0xFFFFFFFF)},
      {"payload on another message", header(magic, 1, WM_USER, 4)},
      {"copy data posted", header(magic, 2, WM_COPYDATA, 0)},
  };
  for (const auto& c : refused) {
    int fd = connect_raw(peer.window);
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    // Each refused frame makes the peer close that connection within five seconds.
    EXPECT_TRUE(ended_by_peer(fd)) << c.what;
    ::close(fd);
  }
  // Frames cut short: the sender goes away in the middle of a header or a payload.
  auto whole = header(magic, 1, WM_COPYDATA, 100);
  for (std::size_t cut : {std::size_t{1}, std::size_t{39}, std::size_t{40}, std::size_t{90}}) {
    whole.resize(140, 0xEE);
    int fd = connect_raw(peer.window);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, whole.data(), cut, MSG_NOSIGNAL), static_cast<ssize_t>(cut));
    ::close(fd);
  }

  // The window still serves well-formed messages, and handled none of the above.
  g_replies.clear();
  // The peer still answers 0x1002 with one echo, so none of the broken frames stopped it.
  EXPECT_EQ(send_copy(peer.window, kEchoRequest, {7, 7}), 0x1002);
  EXPECT_EQ(g_replies.size(), 1u);
  ASSERT_TRUE(PostMessageW(peer.window, WM_PEER_QUIT, 6, 0));
  // The exit code 6 shows the peer kept running and counted no message out of order.
  EXPECT_EQ(peer.wait(), 6);
}

#endif

}  // namespace
