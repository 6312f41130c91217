#include "kelvoralib/server_list_fetch.h"

#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kelvoralib/server_list_document.h"
#include "runtime/http_client.h"
#include "runtime/http_reason_phrase.h"
#include "settings/service_config.h"

namespace {

// The game client waits on the bridge window for the whole fetch.
constexpr std::chrono::seconds request_timeout{10};
// Far more than a list that fits the one message it becomes (16 MiB).
constexpr std::uint64_t response_limit = 64 << 20;

std::string unsuccessful_response_text(const http::Response& response) {
  std::string_view reason = http::standard_reason_phrase(response.status());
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
  co_return encode_server_list_document(*body);
}
