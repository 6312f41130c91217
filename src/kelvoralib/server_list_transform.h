#pragma once

#include <string_view>

#include "kelvoralib/server_list_encoding.h"
#include "runtime/json.h"
#include "runtime/result.h"

// The population text of a server that is not available.
inline constexpr std::string_view offline_markup = R"(<b><font color="#FF0000">Offline</font></b>)";

// Shapes the service's server-list document for the game client: the player's character
// count after each name and title, offline servers marked, the IPv4 address as a number and
// every text as UTF-16LE. The counts and the last-played server come from the credentials
// store. The first invalid server fails the whole list; no partial list is returned.
Result<ServerList> transform_server_list(const Json& document);
