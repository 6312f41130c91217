#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// The build defines these for the shared library; a mismatch would change its class layouts.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include "support/test_ca.h"

// In-process loopback servers for the tests: real HTTP and HTTPS on 127.0.0.1, on a free
// port, with no network beyond this machine.
//
//   test::TestServer server;                      // HTTP; test::TestServer(Scheme::Https)
//   server.get("/hello", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("hi", "text/plain");
//   });
//   server.start();                               // register handlers first, then start
//   auto url = server.url("/hello");              // "http://127.0.0.1:PORT/hello"
//   ... run the code under test ...
//   server.requests();                            // what arrived, in order
//
// HTTPS servers present a certificate signed by `trusted_test_ca()`, which the process
// trusts once `prepare_loopback_environment()` has run (every server's constructor runs
// it). A server given another identity (say, from a second TestCa) is one the client must
// refuse.
namespace test {

// Once per process: NO_PROXY and no_proxy name the loopback addresses, so that a proxy in
// the environment never sees loopback traffic, and SSL_CERT_FILE names the trusted test
// CA's certificate. Call it before starting threads that read the environment; the
// servers' constructors call it too.
void prepare_loopback_environment();

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent ("/a?x=%22y%22")
  std::string path;    // percent-decoded path
  httplib::Headers headers;
  httplib::Params params;  // query parameters, and the fields of a form body, decoded
  std::string body;

  std::string header(const std::string& name) const;
};

enum class Scheme { Http, Https };

class TestServer {
 public:
  // Binds 127.0.0.1 on a free port at once, so `url` works before `start`. A `port` other
  // than 0 is bound instead: a compiled-in address, for tests that run in a network namespace
  // of their own.
  explicit TestServer(Scheme scheme = Scheme::Http, int port = 0);
  // HTTPS presenting `identity` instead of one from the trusted test CA.
  explicit TestServer(ServerIdentity identity);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Handlers that record each request before answering it. Register before `start`.
  void get(const std::string& pattern, httplib::Server::Handler handler);
  void post(const std::string& pattern, httplib::Server::Handler handler);
  // The underlying server, for anything else; its handlers are not recorded.
  httplib::Server& server() { return *m_server; }

  // Starts serving on a background thread; returns once the server accepts connections.
  void start();

  int port() const { return m_port; }
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(std::string_view path = "/") const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

 private:
  void init(Scheme scheme, int port = 0);
  httplib::Server::Handler recorded(httplib::Server::Handler handler);

  Scheme m_scheme = Scheme::Http;
  std::unique_ptr<httplib::Server> m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<RecordedRequest> m_requests;
};

// Accepts connections on a free loopback port and never answers them: the peer of a
// request that waits for a time-out. Holds the connections until destroyed.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return m_port; }
  std::string url(std::string_view path = "/") const;
  std::size_t accepted() const { return m_accepted; }

 private:
  void serve();

  int m_listener = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  std::atomic<std::size_t> m_accepted{0};
  std::thread m_thread;
};

// A loopback port on which nothing listens (bound, read, and closed again), so that a
// connection to it is refused.
int closed_port();

}  // namespace test
