/*
 * Checks whether the file server answers by reading its address through a lookup, sending one GET
 * with the shared timeout and judging only the final status.
 */
#include "session/server_connection.h"

#include "runtime/http_client.h"
#include "settings/service_config.h"

runtime::Task<Result<bool>> check_server_connection() {
  co_return co_await check_server_connection_using(get_config_value);
}

runtime::Task<Result<bool>> check_server_connection_using(
    std::function<Result<std::string>(std::string_view key)> lookup) {
  http::Client client(http::ClientOptions{kServerConnectionTimeout, true});
  auto url = lookup("FILE_SERVER_URL");
  // Without an address no request is made, and the lookup's text becomes the result.
  if (!url) co_return std::move(url).take_error();
  auto response = co_await client.get(std::move(*url));
  if (!response) co_return std::move(response).take_error();
  // Example: 204 gives true, while 404 or 500 give false rather than an error.
  int status = response->status();
  // The body is never read: dropping the response closes the connection.
  co_return status >= 200 && status <= 299;
}
