#include "win32/window_sockets.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "win32/desktop_folder.h"
#include "win32/handle_encoding.h"
#include "win32/thread_queue.h"
#include "win32/window_table.h"
#include "win32/wire_frame.h"

namespace win32 {

struct WindowSockets::Source {
  explicit Source(int fd, HWND window) : fd(fd), window(window) {}
  virtual ~Source() { ::close(fd); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  const int fd;
  const HWND window;
  std::uint64_t token = 0;
};

struct WindowSockets::Listener final : Source {
  Listener(int fd, HWND window, std::string path) : Source(fd, window), path(std::move(path)) {}
  const std::string path;
};

struct WindowSockets::Connection final : Source {
  using Source::Source;

  // Replies come from window threads and from the socket thread. A peer that does not read
  // its replies loses its connection rather than stalling the thread that answers.
  void write_or_end(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(write_mutex);
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) {
        end();
        return;
      }
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
  }
  void end() {
    ended = true;
    ::shutdown(fd, SHUT_RDWR);
  }

  std::mutex write_mutex;
  std::atomic<bool> ended{false};
  // Socket thread only: frames read but not yet handed over, whether a sent message waits
  // for its answer (the connection is not read meanwhile), and whether the stream broke
  // after the frames that are waiting.
  RequestReader reader;
  std::deque<RequestFrame> waiting;
  bool awaiting_answer = false;
  bool broken = false;
};

namespace {

// The token of the wake-up descriptor; sources count from 1.
constexpr std::uint64_t kWakeToken = 0;

}  // namespace

WindowSockets& WindowSockets::instance() {
  // Lives until the process exits, as does its thread.
  static auto* sockets = new WindowSockets();
  return *sockets;
}

WindowSockets::WindowSockets()
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_epoll < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  if (m_wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeToken;
  if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
  std::thread([this] { run(); }).detach();
}

void WindowSockets::add_source(std::shared_ptr<Source> source, std::uint32_t events) {
  std::lock_guard lock(m_mutex);
  source->token = m_next_token++;
  epoll_event event{};
  event.events = events;
  event.data.u64 = source->token;
  if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, source->fd, &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
  m_sources.emplace(source->token, std::move(source));
}

bool WindowSockets::remove_source(std::uint64_t token) {
  std::shared_ptr<Source> source;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_sources.find(token);
    if (it == m_sources.end()) return false;
    source = std::move(it->second);
    m_sources.erase(it);
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, source->fd, nullptr);
  }
  // The descriptor closes once the last holder (a reply still owed) lets go.
  return true;
}

void WindowSockets::watch(Source& source, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = source.token;
  // A source removed meanwhile by another thread is simply not there any more.
  ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, source.fd, &event);
}

std::shared_ptr<WindowSockets::Source> WindowSockets::find_source(std::uint64_t token) {
  std::lock_guard lock(m_mutex);
  auto it = m_sources.find(token);
  return it == m_sources.end() ? nullptr : it->second;
}

DWORD WindowSockets::open_window(HWND window) {
  auto folder = desktop_folder();
  if (!folder) return ERROR_ACCESS_DENIED;
  std::string name = window_socket_name(window);
  std::string final_path = *folder + "/" + name;
  std::string temporary_path = *folder + "/.tmp-" + name;

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  auto listener = std::make_shared<Listener>(fd, window, final_path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, temporary_path.c_str(), temporary_path.size() + 1);
  // Bound under a temporary name and renamed once listening, so that every socket other
  // processes find under a window's name already accepts connections.
  ::unlink(temporary_path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::unlink(temporary_path.c_str());
    return ERROR_ACCESS_DENIED;
  }
  add_source(listener, EPOLLIN);
  if (::rename(temporary_path.c_str(), final_path.c_str()) != 0) {
    ::unlink(temporary_path.c_str());
    remove_source(listener->token);
    return ERROR_ACCESS_DENIED;
  }
  std::lock_guard lock(m_mutex);
  m_listener_of_window[handle_value(window)] = listener->token;
  return ERROR_SUCCESS;
}

void WindowSockets::close_window(HWND window) {
  std::shared_ptr<Source> listener;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_listener_of_window.find(handle_value(window));
    if (it == m_listener_of_window.end()) return;
    auto source = m_sources.find(it->second);
    if (source != m_sources.end()) listener = source->second;
    m_listener_of_window.erase(it);
  }
  if (!listener) return;
  // Gone from the folder first, so that nobody connects to a window that is going away.
  ::unlink(static_cast<Listener&>(*listener).path.c_str());
  remove_source(listener->token);
}

void WindowSockets::run() {
  epoll_event events[64];
  for (;;) {
    int count = ::epoll_wait(m_epoll, events, 64, -1);
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == kWakeToken) {
        resume_answered();
        continue;
      }
      auto source = find_source(events[i].data.u64);
      if (!source) continue;
      if (auto* listener = dynamic_cast<Listener*>(source.get())) {
        accept_connections(*listener);
      } else {
        read_connection(std::static_pointer_cast<Connection>(source));
      }
    }
  }
}

void WindowSockets::accept_connections(Listener& listener) {
  for (;;) {
    if (m_connections >= kMaxConnections) {
      // The rest wait in the backlog; the listener is watched again once one ends.
      watch(listener, 0);
      m_parked_listeners.push_back(listener.token);
      return;
    }
    int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // nothing more waiting, or out of descriptors until one closes
    }
    auto connection = std::make_shared<Connection>(fd, listener.window);
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      continue;  // only processes of our own user talk to our windows
    }
    add_source(connection, EPOLLIN);
    ++m_connections;
    // Read what has arrived before taking the next connection, so that the posts of one
    // sender, each on a connection of its own, keep their order.
    read_connection(connection);
  }
}

void WindowSockets::end_connection(Connection& connection) {
  connection.end();
  if (!remove_source(connection.token)) return;
  if (--m_connections < kMaxConnections) {
    for (auto token : m_parked_listeners) {
      if (auto listener = find_source(token)) watch(*listener, EPOLLIN);
    }
    m_parked_listeners.clear();
  }
}

void WindowSockets::read_connection(const std::shared_ptr<Connection>& connection) {
  if (connection->awaiting_answer) return;  // an event that was reported before it paused
  std::vector<std::uint8_t>& buffer = m_read_buffer;
  std::vector<RequestFrame> frames;
  for (;;) {
    ssize_t received = ::recv(connection->fd, buffer.data(), buffer.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (received <= 0) {
      end_connection(*connection);
      return;
    }
    frames.clear();
    bool well_formed = connection->reader.feed(
        std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(received)), frames);
    for (auto& frame : frames) connection->waiting.push_back(std::move(frame));
    connection->broken = !well_formed;
    if (!deliver_frames(connection)) return;
    if (connection->broken) {
      end_connection(*connection);
      return;
    }
  }
}

bool WindowSockets::deliver_frames(const std::shared_ptr<Connection>& connection) {
  while (!connection->waiting.empty()) {
    RequestFrame frame = std::move(connection->waiting.front());
    connection->waiting.pop_front();
    auto window = WindowTable::instance().find(connection->window);
    if (!window) {
      end_connection(*connection);
      return false;
    }
    switch (frame.kind) {
      case FrameKind::Query:
        connection->write_or_end(encode_query_reply(window->class_name, window->title));
        break;
      case FrameKind::Post: {
        MSG message{};
        message.hwnd = connection->window;
        message.message = frame.message;
        message.wParam = frame.wparam;
        message.lParam = frame.lparam;
        message.time = message_time();
        // The poster learnt of success when its frame was written: past the quota, or
        // after the thread's end, the message is dropped here.
        window->queue->post(message);
        break;
      }
      case FrameKind::Send: {
        // Not read again until the answer is out; the frames already read wait with it.
        connection->awaiting_answer = true;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection->fd, nullptr);
        auto sent = std::make_shared<SentMessage>(
            connection->window, frame.message, frame.wparam, frame.lparam,
            [this, connection, token = connection->token](std::optional<LRESULT> result) {
              if (result)
                connection->write_or_end(encode_reply(*result));
              else
                connection->end();
              answered(token);
            });
        if (frame.message == WM_COPYDATA) {
          sent->hold_copy_data(frame.data_id, std::move(frame.payload));
        }
        window->queue->send(std::move(sent));
        return false;
      }
      default:
        break;
    }
  }
  return true;
}

void WindowSockets::answered(std::uint64_t token) {
  {
    std::lock_guard lock(m_mutex);
    m_answered.push_back(token);
  }
  std::uint64_t one = 1;
  // A full counter still wakes the socket thread, so a failed write loses nothing.
  [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
}

void WindowSockets::resume_answered() {
  std::uint64_t counter;
  [[maybe_unused]] auto read = ::read(m_wake, &counter, sizeof counter);
  std::vector<std::uint64_t> tokens;
  {
    std::lock_guard lock(m_mutex);
    tokens.swap(m_answered);
  }
  for (auto token : tokens) {
    auto connection = std::dynamic_pointer_cast<Connection>(find_source(token));
    if (!connection || !connection->awaiting_answer) continue;
    connection->awaiting_answer = false;
    if (connection->ended) {
      end_connection(*connection);
      continue;
    }
    if (!deliver_frames(connection)) continue;
    if (connection->broken) {
      end_connection(*connection);
      continue;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = token;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection->fd, &event);
  }
}

}  // namespace win32
