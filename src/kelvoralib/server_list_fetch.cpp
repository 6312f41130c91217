#include "kelvoralib/server_list_fetch.h"

#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kelvoralib/server_list_encoding.h"
#include "kelvoralib/server_list_transform.h"
#include "runtime/http_client.h"
#include "runtime/json_text.h"
#include "settings/service_config.h"

namespace {

// The game client waits on the bridge window for the whole fetch.
constexpr std::chrono::seconds request_timeout{10};
// Far more than a list that fits the one message it becomes (16 MiB).
constexpr std::uint64_t response_limit = 64 << 20;

struct ReasonPhrase {
  int status;
  std::string_view text;
};

// The registered reason phrases.
constexpr ReasonPhrase reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The registered reason phrase of a status code; empty for a code without one.
std::string_view standard_reason_phrase(int status) {
  for (const ReasonPhrase& phrase : reason_phrases) {
    if (phrase.status == status) return phrase.text;
  }
  return {};
}

std::string unsuccessful_response_text(const http::Response& response) {
  std::string_view reason = standard_reason_phrase(response.status());
  // A code without a registered phrase keeps the one its server sent.
  if (reason.empty()) reason = response.reason();
  if (reason.empty()) return fmt::format("Unsuccessful HTTP response: {}", response.status());
  return fmt::format("Unsuccessful HTTP response: {} {}", response.status(), reason);
}

}  // namespace

runtime::Task<Result<std::vector<std::uint8_t>>> fetch_server_list() {
  Result<std::string> url = get_config_value("SERVER_LIST_URL");
  if (!url) co_return std::move(url).take_error();
  co_return co_await fetch_server_list_from(std::move(*url));
}

runtime::Task<Result<std::vector<std::uint8_t>>> fetch_server_list_from(std::string url) {
  http::Client client;
  http::Request request;
  request.url = std::move(url);
  request.timeout = request_timeout;
  request.body_limit = response_limit;
  Result<http::Response> response = co_await client.send(std::move(request));
  if (!response) co_return std::move(response).take_error();
  const int status = response->status();
  if (status < 200 || status > 299) co_return fail(unsuccessful_response_text(*response));

  Result<std::string> body = co_await response->bytes();
  if (!body) co_return std::move(body).take_error();
  const Result<Json> document = parse_json_text(*body);
  if (!document) co_return fail(document.error());

  const Result<ServerList> list = transform_server_list(*document);
  if (!list) co_return fail(list.error());
  std::vector<std::uint8_t> encoded;
  encode_server_list(*list, encoded);
  co_return encoded;
}
