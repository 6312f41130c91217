#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "runtime/task.h"

// The whole request, from connecting until the response head has arrived.
inline constexpr std::chrono::seconds kServerConnectionTimeout{10};

// Whether the file server (`FILE_SERVER_URL`) answers: true exactly for a final status from
// 200 to 299 after redirects; a request that fails or times out is an error text.
runtime::Task<Result<bool>> check_server_connection();

// `check_server_connection` with the address read through `lookup`.
runtime::Task<Result<bool>> check_server_connection_using(
    std::function<Result<std::string>(std::string_view key)> lookup);
