#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/windows_api.h"

namespace win32 {

// The sockets through which other processes reach this process's windows, and the one
// background thread that serves them. That thread reads request frames and hands each
// message to the queue of the window's thread; it answers window queries (class and title)
// itself, so a busy or waiting window thread never stalls another process's enumeration.
// Frames that are malformed, truncated or oversized end their connection and nothing else.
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
  void remove_source(std::uint64_t token);
  std::shared_ptr<Source> find_source(std::uint64_t token);
  void accept_connections(Listener& listener);
  void read_connection(const std::shared_ptr<Connection>& connection);
  void end_connection(Connection& connection);

  int m_epoll = -1;
  std::mutex m_mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<Source>> m_sources;
  std::unordered_map<std::uint64_t, std::uint64_t> m_listener_of_window;
  std::uint64_t m_next_token = 1;
  std::vector<std::uint8_t> m_read_buffer =
      std::vector<std::uint8_t>(64 * 1024);  // socket thread only
};

}  // namespace win32
