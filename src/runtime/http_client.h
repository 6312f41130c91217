#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/json.h"
#include "runtime/result.h"
#include "runtime/task.h"

// The HTTP(S) client on libcurl. One client per operation, dropped at its end. Transfers run
// on the blocking pool, so no runtime worker waits on the network. Error texts are the
// client's own description of the failure and name the address where known.
namespace http {

// Initialises libcurl for the process. Start-up calls it before starting any thread; the
// client calls it as well (once only), so code that runs without start-up still works.
Result<void> global_init();

// How long a transfer may go without receiving a byte, unless its request says otherwise.
constexpr std::chrono::milliseconds kDefaultStallLimit = std::chrono::seconds(30);

struct ClientOptions {
  // Whole request, connecting included. None: wait as long as the connection lives.
  std::optional<std::chrono::milliseconds> timeout;
  // False: no proxy of any kind, whatever the environment says.
  bool use_proxy = true;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // This request's own time-out, in place of the client's.
  std::optional<std::chrono::milliseconds> timeout;
  // The most body bytes the response may have; a longer body ends the transfer with an
  // error, and a longer declared length fails the request before its body is read. None: any
  // length.
  std::optional<std::uint64_t> body_limit;
  // The longest wait for the next byte, the wait for the connection and the head included;
  // a longer silence ends the transfer with an error. None: wait as long as the connection
  // lives.
  std::optional<std::chrono::milliseconds> stall_limit = kDefaultStallLimit;
};

namespace detail {
struct Transfer;
}

// A response whose head has arrived; the body is read on demand and the transfer is
// abandoned when the response is dropped unread.
class Response {
 public:
  explicit Response(std::shared_ptr<detail::Transfer> transfer);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // The reason phrase of the status line ("Not Found"), empty when the server sent none.
  const std::string& reason() const;
  // The address of the final response, after redirects.
  const std::string& url() const;
  // The first header of that name (case-insensitive) of the final response.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the body (up to 1 MiB), or nothing at the end of the body.
  runtime::Task<Result<std::optional<std::string>>> next_chunk();
  // The rest of the body as bytes.
  runtime::Task<Result<std::string>> bytes();
  // The rest of the body as UTF-8 text: decoded from the Content-Type's charset when it
  // names another one, undecodable bytes replaced by U+FFFD.
  runtime::Task<Result<std::string>> text();
  // The rest of the body parsed as JSON.
  runtime::Task<Result<Json>> json();

 private:
  std::shared_ptr<detail::Transfer> m_transfer;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Sends `request`, follows up to 10 redirects, and returns once the final response's head
  // has arrived. Sends the header Accept: */* unless the request sets its own.
  runtime::Task<Result<Response>> send(Request request);
  runtime::Task<Result<Response>> get(std::string url);

 private:
  ClientOptions m_options;
};

}  // namespace http
