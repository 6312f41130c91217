#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The server list as the launcher sends it: Protocol Buffers wire format, texts as UTF-16LE
// bytes. Read by the game client's own small reader, independent of the launcher's encoder.
struct ServerEntry {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> name;
  std::vector<std::uint8_t> category;
  std::vector<std::uint8_t> title;
  std::vector<std::uint8_t> queue;
  std::vector<std::uint8_t> population;
  std::uint32_t address = 0;
  std::uint32_t port = 0;
  std::uint32_t always_one = 0;
  std::vector<std::uint8_t> unavailable_message;
  std::vector<std::uint8_t> host;
};

struct ServerListMessage {
  std::vector<ServerEntry> servers;
  std::uint32_t last_server_id = 0;
  std::uint32_t sort_criterion = 0;
};

// Fields absent from the bytes keep their zero value; unknown fields are skipped. False,
// with the reason in `error`, when the bytes are no such message.
bool read_server_list(std::span<const std::uint8_t> bytes, ServerListMessage& list,
                      std::string& error);
