#include "support/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace test {
namespace {

// Comma-separated, the form both proxy variables take; it is set below under both the upper-case
// and the lower-case spelling.
constexpr const char* kLoopbackNames = "127.0.0.1,localhost,::1";

// A socket bound to 127.0.0.1 on a port the system picks.
int bind_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick a free port; getsockname then reads back the chosen one in
  // network byte order, hence the ntohs below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // If either call fails, the socket is closed before throwing, and `port` is left as it was.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string loopback_url(const char* scheme, int port, std::string_view path) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + std::string(path);
}

}  // namespace

void prepare_loopback_environment() {
  // call_once runs the body only once, even when servers are built on several threads. setenv is
  // not safe while other threads read the environment, so the first call must come before such
  // threads start.
  static std::once_flag once;
  std::call_once(once, [] {
    ::setenv("NO_PROXY", kLoopbackNames, 1);
    ::setenv("no_proxy", kLoopbackNames, 1);
    ::setenv("SSL_CERT_FILE", trusted_test_ca_file().c_str(), 1);
  });
}

std::string RecordedRequest::header(const std::string& name) const {
  auto found = headers.find(name);
  // A missing header and a header sent empty both give an empty string. With a repeated header,
  // only one of its values is returned.
  return found == headers.end() ? std::string() : found->second;
}

TestServer::TestServer(Scheme scheme, int port) {
  prepare_loopback_environment();
  if (scheme == Scheme::Https) {
    // Each HTTPS server gets a newly issued key and certificate from the one trusted authority.
    auto identity = trusted_test_ca().issue_server_identity();
    m_server = std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get());
  } else {
    m_server = std::make_unique<httplib::Server>();
  }
  init(scheme, port);
}

TestServer::TestServer(ServerIdentity identity) {
  prepare_loopback_environment();
  m_server = std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get());
  init(Scheme::Https);
}

void TestServer::init(Scheme scheme, int port) {
  m_scheme = scheme;
  // is_valid is false when the TLS context could not be set up; checking it here stops a server
  // that could never serve from binding.
  if (!m_server->is_valid()) throw std::runtime_error("test server: invalid TLS setup");
  if (port == 0) {
    // bind_to_any_port returns the chosen port, or a negative value on failure. If a fixed port
    // fails, m_port stays 0. Either way the check below throws.
    m_port = m_server->bind_to_any_port("127.0.0.1");
  } else if (m_server->bind_to_port("127.0.0.1", port)) {
    m_port = port;
  }
  if (m_port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
}

TestServer::~TestServer() {
  // The thread is joinable only after `start`, so a server that was never started has nothing to
  // stop or join.
  if (m_thread.joinable()) {
    m_server->stop();
    m_thread.join();
  }
}

httplib::Server::Handler TestServer::recorded(httplib::Server::Handler handler) {
  // The lock is released before the caller's handler runs, so a handler may call requests() or
  // request_count() without deadlocking on the non-recursive mutex.
  return [this, handler = std::move(handler)](const httplib::Request& request,
                                              httplib::Response& response) {
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(RecordedRequest{request.method, request.target, request.path,
                                           request.headers, request.params, request.body});
    }
    handler(request, response);
  };
}

void TestServer::get(const std::string& pattern, httplib::Server::Handler handler) {
  m_server->Get(pattern, recorded(std::move(handler)));
}

void TestServer::post(const std::string& pattern, httplib::Server::Handler handler) {
  m_server->Post(pattern, recorded(std::move(handler)));
}

void TestServer::start() {
  // listen_after_bind serves on the socket bound in `init`, so the port that `url` reported before
  // `start` stays valid.
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // `stop` before the accept loop runs would be lost, and the destructor would then wait
  // for ever; connections made meanwhile wait in the listen backlog.
  while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string TestServer::url(std::string_view path) const {
  return loopback_url(m_scheme == Scheme::Https ? "https" : "http", m_port, path);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy, so the caller can inspect it while server threads keep appending.
  return m_requests;
}

std::size_t TestServer::request_count() const {
  std::lock_guard lock(m_mutex);
  return m_requests.size();
}

SilentServer::SilentServer() {
  m_listener = bind_loopback(m_port);
  // The backlog of 16 is how many pending connections can wait between polls. The thread starts
  // only after both the listener and the pipe exist, so a throw never leaves a thread running.
  if (::listen(m_listener, 16) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
    ::close(m_listener);
    throw std::runtime_error("silent server: listen failed");
  }
  m_thread = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
  char stop = 0;
  // One byte makes the pipe's read end readable, which `serve` takes as the signal to stop. The
  // write's result is ignored.
  [[maybe_unused]] auto written = ::write(m_wake[1], &stop, 1);
  m_thread.join();
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  ::close(m_listener);
}

void SilentServer::serve() {
  std::vector<int> connections;
  for (;;) {
    pollfd watched[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // With a timeout of -1, poll waits indefinitely; an error such as an interrupted call just
    // polls again.
    if (::poll(watched, 2, -1) < 0) continue;
    // The wake pipe is checked before the listener, so stopping wins even when connections are
    // still pending.
    if (watched[1].revents != 0) break;
    if (watched[0].revents & POLLIN) {
      int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        // Accepted sockets are never read or written, so each peer waits until the sockets are
        // closed at shutdown.
        connections.push_back(connection);
        ++m_accepted;
      }
    }
  }
  for (int connection : connections) ::close(connection);
}

std::string SilentServer::url(std::string_view path) const {
  return loopback_url("http", m_port, path);
}

int closed_port() {
  // The port was free when bound, and with the socket closed nothing listens on it, so a
  // connection attempt is refused.
  int port = 0;
  ::close(bind_loopback(port));
  return port;
}

}  // namespace test
