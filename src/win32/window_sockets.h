#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/windows_api.h"

namespace win32 {

// At most this many connections from other processes are open at once; more wait in the
// listening sockets' backlog until one ends. As a connection is read one sent message at a
// time, what other processes can make this process hold is bounded by this many messages
// (each at most kMaxPayload) and read buffers.
inline constexpr std::size_t kMaxConnections = 16;

// The sockets through which other processes reach this process's windows, and the one
// background thread that serves them. That thread reads request frames and hands each
// message to the queue of the window's thread; it answers window queries (class and title)
// itself, so a busy or waiting window thread never stalls another process's enumeration.
// After a sent message, a connection is not read again until that message is answered: its
// sender waits for the answer anyway, and a sender that does not cannot pile up messages
// faster than the window handles them. Frames that are malformed, truncated or oversized
// end their connection and nothing else.
class WindowSockets {
 public:
  static WindowSockets& instance();

  // Makes the window reachable: binds its socket in the desktop folder. ERROR_SUCCESS or
  // the reason it could not.
  DWORD open_window(HWND window);
  // Removes the window's socket; messages already read for it are dropped unhandled.
  void close_window(HWND window);

 private:
  struct Source;
  struct Listener;
  struct Connection;

  WindowSockets();
  void run();
  void add_source(std::shared_ptr<Source> source, std::uint32_t events);
  // False when it was removed already.
  bool remove_source(std::uint64_t token);
  std::shared_ptr<Source> find_source(std::uint64_t token);
  void accept_connections(Listener& listener);
  void read_connection(const std::shared_ptr<Connection>& connection);
  bool deliver_frames(const std::shared_ptr<Connection>& connection);
  void answered(std::uint64_t token);
  void resume_answered();
  void end_connection(Connection& connection);
  void watch(Source& source, std::uint32_t events);

  int m_epoll = -1;
  int m_wake = -1;  // an eventfd: connections whose sent message has been answered
  std::vector<std::uint64_t> m_answered;          // under m_mutex
  std::size_t m_connections = 0;                  // socket thread only
  std::vector<std::uint64_t> m_parked_listeners;  // socket thread only
  std::mutex m_mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<Source>> m_sources;
  std::unordered_map<std::uint64_t, std::uint64_t> m_listener_of_window;
  std::uint64_t m_next_token = 1;
  std::vector<std::uint8_t> m_read_buffer =
      std::vector<std::uint8_t>(64 * 1024);  // socket thread only
};

}  // namespace win32
