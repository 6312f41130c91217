#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/result.h"
#include "runtime/task.h"

// Fetches the service's server-list document from SERVER_LIST_URL, shapes it for the game
// client and returns the encoded list. Every failure gives one error text; no partial list
// is ever returned. Nothing is cached: each call fetches anew.
runtime::Task<Result<std::vector<std::uint8_t>>> fetch_server_list();

// The same from the document at `url`.
runtime::Task<Result<std::vector<std::uint8_t>>> fetch_server_list_from(std::string url);
