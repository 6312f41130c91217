/*
 * Reaches the windows of other processes through one Unix stream socket per window, found by path
 * in the desktop folder. Each call opens a fresh connection and writes one request header built by
 * encode_request_header. For a query or a send, it then reads a fixed-size reply whose first two
 * 32-bit words must be the frame magic and the expected reply kind. probe_window only tests
 * whether anything listens, and query_window bounds its reads by one deadline. post_to_window
 * returns once its header is written, while send_to_window keeps serving the caller's own queue as
 * it waits for the result.
 */
#include "win32/remote_window.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "win32/desktop_folder.h"
#include "win32/handle_encoding.h"
#include "win32/wire_frame.h"

namespace win32 {

namespace {

// A window query is answered by the other process's socket thread at once; a process that
// is stopped must not hold up an enumeration for longer than this.
constexpr int kQueryTimeoutMs = 2000;

// Owns one descriptor and closes it on destruction; -1 means none is held.
class Socket {
 public:
  explicit Socket(int fd = -1) : m_fd(fd) {}
  ~Socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // Assignment swaps rather than closes, so the descriptor held before moves into `other` and is
  // closed when that object is destroyed.
  Socket& operator=(Socket&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  int fd() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

 private:
  int m_fd;
};

enum class Connect { Connected, Refused, Failed };

// Connected also covers a non-blocking connect still under way (EINPROGRESS, or EAGAIN when the
// listener's backlog is full), so a SOCK_NONBLOCK caller waits for writability before use. Refused
// means no listener or no socket file, and anything else is Failed.
Connect connect_socket(const std::string& path, int flags, Socket& out) {
  sockaddr_un address{};
  // sun_path must hold the path and its terminating zero, so a path that fills it exactly is
  // already Failed.
  if (path.size() + 1 > sizeof address.sun_path) return Connect::Failed;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return Connect::Failed;
  Socket socket(fd);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno != EAGAIN && errno != EINPROGRESS) {
    return errno == ECONNREFUSED || errno == ENOENT ? Connect::Refused : Connect::Failed;
  }
  out = std::move(socket);
  return Connect::Connected;
}

bool connect_window(HWND window, int flags, Socket& out) {
  auto folder = desktop_folder();
  if (!folder) return false;
  return connect_socket(window_socket_path(*folder, window), flags, out) == Connect::Connected;
}

// Sends until every byte is out, and a zero-byte send counts as failure. MSG_NOSIGNAL turns a
// closed peer into a failed send instead of a SIGPIPE.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads exactly `out.size()` bytes before the deadline.
bool read_exact(int fd, std::span<std::uint8_t> out,
                std::chrono::steady_clock::time_point deadline) {
  while (!out.empty()) {
    // The wait left is recomputed on each pass, so a reply arriving in many pieces still cannot
    // stretch the whole read past the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd descriptor{fd, POLLIN, 0};
    int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // MSG_DONTWAIT keeps a readiness that turns out spurious from blocking here; EAGAIN just goes
    // back to poll.
    ssize_t received = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (received <= 0) return false;
    out = out.subspan(static_cast<std::size_t>(received));
  }
  return true;
}

// Decodes little-endian UTF-16 units: bytes 0x41, 0x00 give u'A'. The caller must supply 2 * units
// bytes.
std::u16string read_units(const std::uint8_t* bytes, std::size_t units) {
  std::u16string text(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) {
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return text;
}

}  // namespace

bool probe_window(const std::string& folder, HWND window) {
  std::string path = window_socket_path(folder, window);
  Socket socket;
  // Non-blocking, so a listener with a full backlog still counts as alive without waiting for it.
  switch (connect_socket(path, SOCK_NONBLOCK, socket)) {
    case Connect::Connected:
      return true;
    case Connect::Refused:
      // Nobody listens: the window is gone. Its socket is left behind only by a process
      // that died; remove it then (not while the process lives: it may be mid-way).
      if (::kill(static_cast<pid_t>(handle_process(window)), 0) != 0 && errno == ESRCH) {
        ::unlink(path.c_str());
      }
      return false;
    case Connect::Failed:
      return false;
  }
  return false;
}

std::optional<RemoteWindowInfo> query_window(HWND window) {
  Socket socket;
  if (!connect_window(window, SOCK_NONBLOCK, socket)) return std::nullopt;
  // The writability wait below has its own timeout of the same length; only the two reads share
  // this deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQueryTimeoutMs);
  pollfd writable{socket.fd(), POLLOUT, 0};
  // A non-blocking connect may still be pending, and writability shows it has completed before the
  // header goes out.
  if (::poll(&writable, 1, kQueryTimeoutMs) <= 0 || (writable.revents & POLLOUT) == 0) {
    return std::nullopt;
  }
  auto header = encode_request_header(FrameKind::Query, 0, 0, 0, 0, 0);
  if (!write_all(socket.fd(), header)) return std::nullopt;
  std::array<std::uint8_t, kInfoReplyHeaderSize> reply{};
  if (!read_exact(socket.fd(), reply, deadline)) return std::nullopt;
  // Reply header layout: magic at offset 0, kind at 4, class length at 8 and title length at 12,
  // both lengths counted in UTF-16 units.
  if (read_u32(&reply[0]) != kFrameMagic ||
      read_u32(&reply[4]) != static_cast<std::uint32_t>(FrameKind::QueryReply)) {
    return std::nullopt;
  }
  std::size_t class_units = read_u32(&reply[8]);
  std::size_t title_units = read_u32(&reply[12]);
  // The bound keeps a corrupt length from sizing a huge buffer before anything is read.
  if (class_units > kMaxNameUnits || title_units > kMaxNameUnits) return std::nullopt;
  // Class text comes first, then the title: with 3 class units and 5 title units, 16 bytes are
  // read and the title starts at byte 6.
  std::vector<std::uint8_t> texts(2 * (class_units + title_units));
  if (!read_exact(socket.fd(), texts, deadline)) return std::nullopt;
  return RemoteWindowInfo{read_units(texts.data(), class_units),
                          read_units(texts.data() + 2 * class_units, title_units)};
}

DWORD post_to_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Socket socket;
  // Blocking connect. Success means only that the header was written, since the receiving side may
  // still drop the message past its quota or after its thread ended.
  if (!connect_window(window, 0, socket)) return ERROR_INVALID_WINDOW_HANDLE;
  auto header = encode_request_header(FrameKind::Post, message, wparam, lparam, 0, 0);
  return write_all(socket.fd(), header) ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE;
}

RemoteSendOutcome send_to_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                 ThreadQueue& own_queue, const std::function<void()>& serve_sent) {
  const COPYDATASTRUCT* copy = nullptr;
  // WM_COPYDATA is the only message whose lParam is followed. A null structure, a size without
  // data, or more than kMaxPayload bytes fail with ERROR_INVALID_PARAMETER before any connection
  // is made.
  if (message == WM_COPYDATA) {
    copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (copy == nullptr || (copy->cbData > 0 && copy->lpData == nullptr) ||
        copy->cbData > kMaxPayload) {
      return {0, ERROR_INVALID_PARAMETER};
    }
  }
  Socket socket;
  if (!connect_window(window, 0, socket)) return {0, ERROR_INVALID_WINDOW_HANDLE};
  // Only the copy-data bytes cross over; any pointer in lParam would mean nothing there.
  auto header =
      copy != nullptr
          ? encode_request_header(FrameKind::Send, message, wparam, 0, copy->dwData, copy->cbData)
          : encode_request_header(FrameKind::Send, message, wparam, lparam, 0, 0);
  bool written = write_all(socket.fd(), header);
  // The payload follows the header directly on the same stream.
  if (written && copy != nullptr && copy->cbData > 0) {
    written =
        write_all(socket.fd(), std::span<const std::uint8_t>(
                                   static_cast<const std::uint8_t*>(copy->lpData), copy->cbData));
  }
  if (!written) return {0, ERROR_INVALID_WINDOW_HANDLE};

  std::array<std::uint8_t, kReplySize> reply{};
  std::size_t filled = 0;
  // serve_sent runs before every wait, so a message another window sends to this thread while
  // handling ours is answered meanwhile. Only a full reply, a closed connection or an error ends
  // the loop; there is no timeout.
  for (;;) {
    serve_sent();
    // wait returns false when only the queue's wake-up fired, and the loop then serves again.
    if (!own_queue.wait(socket.fd())) continue;
    ssize_t received =
        ::recv(socket.fd(), reply.data() + filled, reply.size() - filled, MSG_DONTWAIT);
    if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (received <= 0) return {0, ERROR_INVALID_WINDOW_HANDLE};  // the window went away
    filled += static_cast<std::size_t>(received);
    // A reply may arrive in pieces; filled grows until all kReplySize bytes are in.
    if (filled < reply.size()) continue;
    if (read_u32(&reply[0]) != kFrameMagic ||
        read_u32(&reply[4]) != static_cast<std::uint32_t>(FrameKind::Reply)) {
      return {0, ERROR_INVALID_WINDOW_HANDLE};
    }
    // The window procedure's result sits as a 64-bit value at offset 8.
    return {static_cast<LRESULT>(read_u64(&reply[8])), ERROR_SUCCESS};
  }
}

}  // namespace win32
