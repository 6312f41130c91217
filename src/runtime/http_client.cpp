/*
 * Wraps libcurl behind coroutines: Client::send normalises the URL, copies the request and client
 * options into TransferSettings, starts a detail::Transfer on the blocking pool and awaits its
 * head. The Response then holds a share of that transfer; its accessors read the published head,
 * and next_chunk, bytes, text and json drain the body through it. Dropping or overwriting a
 * Response abandons its transfer.
 */
#include "runtime/http_client.h"

#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

#include "runtime/blocking_pool.h"
#include "runtime/http_charset.h"
#include "runtime/http_transfer.h"
#include "runtime/http_url.h"
#include "runtime/json_text.h"

namespace http {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// The result of the single curl_global_init is kept, so every later call reports the same failure
// rather than retrying.
Result<void> global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  return ok();
}

Client::Client(ClientOptions options) : m_options(options) {}

runtime::Task<Result<Response>> Client::get(std::string url) {
  Request request;
  request.url = std::move(url);
  co_return co_await send(std::move(request));
}

runtime::Task<Result<Response>> Client::send(Request request) {
  if (auto ready = global_init(); !ready) co_return fail("builder error: " + ready.error());
  auto url = normalize_url(request.url);
  if (!url) co_return fail("builder error for url (" + request.url + "): " + url.error());

  detail::TransferSettings settings;
  settings.url = std::move(*url);
  settings.method = std::move(request.method);
  settings.headers = std::move(request.headers);
  settings.body = std::move(request.body);
  // A request's own timeout replaces the client's; with neither set, the transfer gets no overall
  // time-out.
  settings.timeout = request.timeout ? request.timeout : m_options.timeout;
  settings.body_limit = request.body_limit;
  settings.stall_limit = request.stall_limit;
  settings.use_proxy = m_options.use_proxy;
  // Read at every send, so a change to these variables applies to the next request; an empty value
  // leaves curl's own defaults.
  settings.ca_file = environment("SSL_CERT_FILE");
  settings.ca_directory = environment("SSL_CERT_DIR");

  // Shared between the pool job and the Response, so the Transfer lives until whichever lets go
  // last.
  auto transfer = std::make_shared<detail::Transfer>(std::move(settings));
  runtime::blocking_pool().submit([transfer] { transfer->run(); });
  auto head = co_await transfer->wait_for_head();
  if (!head) co_return std::move(head).take_error();
  co_return Response(std::move(transfer));
}

Response::Response(std::shared_ptr<detail::Transfer> transfer) : m_transfer(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;

// The transfer this response held is abandoned before it takes the other's; the moved-from
// response holds none and abandons nothing when dropped.
Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    if (m_transfer) m_transfer->abandon();
    m_transfer = std::move(other.m_transfer);
  }
  return *this;
}

Response::~Response() {
  if (m_transfer) m_transfer->abandon();
}

// The head accessors require a response that has not been moved from.
int Response::status() const {
  return m_transfer->head().status;
}
const std::string& Response::reason() const {
  return m_transfer->head().reason;
}
const std::string& Response::url() const {
  return m_transfer->head().url;
}

std::optional<std::string> Response::header(std::string_view name) const {
  return detail::find_header(m_transfer->head(), name);
}

std::optional<std::uint64_t> Response::content_length() const {
  return detail::declared_length(m_transfer->head());
}

runtime::Task<Result<std::optional<std::string>>> Response::next_chunk() {
  co_return co_await m_transfer->next_chunk();
}

runtime::Task<Result<std::string>> Response::bytes() {
  // The declared length, when valid, sizes the buffer before the body arrives.
  co_return co_await m_transfer->rest_of_body(content_length());
}

runtime::Task<Result<std::string>> Response::text() {
  auto body = co_await bytes();
  if (!body) co_return std::move(body).take_error();
  co_return decode_body_text(*body, header("Content-Type").value_or(""));
}

runtime::Task<Result<Json>> Response::json() {
  auto body = co_await bytes();
  if (!body) co_return std::move(body).take_error();
  auto parsed = parse_json_text(*body);
  if (!parsed)
    co_return fail("error decoding response body for url (" + url() + "): " + parsed.error());
  co_return std::move(*parsed);
}

}  // namespace http
