#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One message the game client sends to the launcher's window, written in the
// KELVORA_CLIENT_REQUESTS list as one of:
//   N         WM_COPYDATA with event id N and no payload
//   N:text    ... with the UTF-8 bytes of text as payload
//   N#hex     ... with these bytes as payload (two hexadecimal digits each)
//   !N...     ... with a wParam that names no window, so no reply can come back
//   exit      WM_GAME_EXITED sent (not posted) to the launcher's window
struct ClientRequest {
  std::string item;  // as written, for the transcript
  bool game_exited = false;
  bool without_sender = false;
  std::uint64_t event_id = 0;
  std::vector<std::uint8_t> payload;
};

// What a game client asks in a session: account name, ticket, server list, the lobby, a
// world, and the lifecycle notices.
inline constexpr std::string_view kDefaultRequests = "1,3,5,7,7:Arcadia,1000,1001,1020";

// The requests of a comma-separated list; nothing when an item is malformed (`error` says
// which).
std::optional<std::vector<ClientRequest>> parse_requests(std::string_view list, std::string& error);
