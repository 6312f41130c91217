#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/result.h"

// The service's server-list document, shaped for the game client and encoded: what a fetch
// answers once the document has arrived. Every failure gives one error text.
Result<std::vector<std::uint8_t>> encode_server_list_document(std::string_view text);
