#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The server list as the game client receives it: Protocol Buffers wire format, proto3
// rules (a field holding its zero value is not written). Texts are already UTF-16LE bytes.
struct ServerInfo {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> name;
  std::vector<std::uint8_t> category;
  std::vector<std::uint8_t> title;
  std::vector<std::uint8_t> queue;
  std::vector<std::uint8_t> population;
  std::uint32_t address = 0;
  std::uint32_t port = 0;
  std::uint32_t always_one = 1;  // the client expects 1 in every record
  std::vector<std::uint8_t> unavailable_message;
  std::vector<std::uint8_t> host;
};

struct ServerList {
  std::vector<ServerInfo> servers;
  std::uint32_t last_server_id = 0;
  std::uint32_t sort_criterion = 0;
};

// Appends the encoded list to `out` in one pass: each server's length is known before its
// bytes are written, so no server is encoded into a buffer of its own first.
void encode_server_list(const ServerList& list, std::vector<std::uint8_t>& out);

// Appends the fields of one server, without the key and length that embed it in a list.
void encode_server_info(const ServerInfo& info, std::vector<std::uint8_t>& out);

// The number of bytes that `encode_server_info` writes for `info`.
std::size_t server_info_encoded_len(const ServerInfo& info);
