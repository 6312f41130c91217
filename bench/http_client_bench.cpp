// Throughput of a streamed response body through the HTTP client over loopback: the
// transfer on the blocking pool, the bounded hand-off, and the task taking chunks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "runtime/http_client.h"
#include "runtime/task_runtime.h"

namespace {

// Answers every connection with one response of `size` bytes, then closes it.
class BodyServer {
 public:
  // The address is zero-filled, so binding asks the kernel for any free loopback port, which
  // getsockname then reads back into m_port; the socket listens before the thread starts, so a
  // client can connect as soon as the constructor returns.
  explicit BodyServer(std::size_t size) : m_size(size), m_block(1 << 20, 'x') {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(m_listener, 16);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  // The flag is set before the listener is shut down: accept then fails, the loop skips to its
  // check, sees m_stopping and ends, so join returns.
  ~BodyServer() {
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/body"; }

 private:
  void serve() {
    while (!m_stopping) {
      int connection = ::accept(m_listener, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      // Only the request head is read, up to its blank line; end of stream or an error stops
      // reading, and the response is still sent.
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_size) +
                         "\r\nConnection: close\r\n\r\n";
      bool ok = ::write(connection, head.data(), head.size()) > 0;
      // The body goes out from the one 1 MiB block, at most a block per write; a partial write
      // advances `sent` by what was taken, and a failed write ends the response early.
      for (std::size_t sent = 0; ok && sent < m_size;) {
        std::size_t piece = std::min(m_block.size(), m_size - sent);
        auto written = ::write(connection, m_block.data(), piece);
        ok = written > 0;
        sent += ok ? static_cast<std::size_t>(written) : 0;
      }
      ::close(connection);
    }
  }

  std::size_t m_size;
  std::string m_block;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

// Yields the bytes received, or 0 when the request itself fails; the loop stops on a chunk error
// or on an empty chunk result, which ends the body.
runtime::Task<std::uint64_t> stream_body(std::string url) {
  http::Client client;
  auto response = co_await client.get(url);
  std::uint64_t received = 0;
  if (!response) co_return received;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk || !*chunk) break;
    received += (*chunk)->size();
  }
  co_return received;
}

// The proxy variables exclude the loopback address, so a proxy set in the environment is not put
// between client and server.
void BM_StreamedBody(benchmark::State& state) {
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  // The argument counts MiB: Arg(1) gives 1,048,576 bytes, Arg(256) gives 268,435,456.
  auto size = static_cast<std::size_t>(state.range(0)) << 20;
  BodyServer server(size);
  runtime::Runtime runtime(2);
  for (auto _ : state) {
    auto received = runtime.block_on(stream_body(server.url()));
    if (received != size) state.SkipWithError("short body");
  }
  // Total body bytes, so the reported rate is bytes per second of real time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_StreamedBody)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
