/*
 * Writes a ServerList in protobuf wire format: each server becomes a length-delimited record, and
 * then the two list-level fixed32 fields follow. Each length helper mirrors its writer, so
 * encode_server_list can write a record's length before its bytes and reserve the output once. A
 * writer changed without its length helper would corrupt the framing.
 */
#include "kelvoralib/server_list_encoding.h"

namespace {

// Key bytes: field number times 8 plus the wire type (2 = length-delimited, 5 = fixed32).
constexpr std::uint8_t key_servers = 0x0A;
constexpr std::uint8_t key_last_server_id = 0x15;
constexpr std::uint8_t key_sort_criterion = 0x1D;

constexpr std::uint8_t key_id = 0x0D;
constexpr std::uint8_t key_name = 0x12;
constexpr std::uint8_t key_category = 0x1A;
constexpr std::uint8_t key_title = 0x22;
constexpr std::uint8_t key_queue = 0x2A;
constexpr std::uint8_t key_population = 0x32;
constexpr std::uint8_t key_address = 0x3D;
constexpr std::uint8_t key_port = 0x45;
constexpr std::uint8_t key_always_one = 0x4D;
constexpr std::uint8_t key_unavailable_message = 0x52;
constexpr std::uint8_t key_host = 0x5A;

constexpr std::size_t fixed32_field_len = 5;

// Seven value bits per byte: 127 takes 1 byte, while 128 and 300 each take 2.
std::size_t varint_len(std::uint64_t value) {
  std::size_t length = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++length;
  }
  return length;
}

void put_varint(std::uint64_t value, std::vector<std::uint8_t>& out) {
  while (value >= 0x80) {
    // Low seven bits first, with the continuation bit set: 300 is written as 0xAC, then 0x02.
    out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::size_t fixed32_len(std::uint32_t value) {
  // One key byte plus four value bytes; zero costs nothing, just as put_fixed32 skips it.
  return value != 0 ? fixed32_field_len : 0;
}

std::size_t bytes_len(const std::vector<std::uint8_t>& bytes) {
  // Key, varint length and payload: 10 bytes of text cost 1 + 1 + 10 = 12.
  return bytes.empty() ? 0 : 1 + varint_len(bytes.size()) + bytes.size();
}

void put_fixed32(std::uint8_t key, std::uint32_t value, std::vector<std::uint8_t>& out) {
  if (value == 0) return;
  out.push_back(key);
  // Little-endian: 0x12345678 is written 78 56 34 12.
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void put_bytes(std::uint8_t key, const std::vector<std::uint8_t>& bytes,
               std::vector<std::uint8_t>& out) {
  // Empty texts are not written at all, which matches bytes_len returning 0.
  if (bytes.empty()) return;
  out.push_back(key);
  put_varint(bytes.size(), out);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::size_t server_info_encoded_len(const ServerInfo& info) {
  return fixed32_len(info.id) + bytes_len(info.name) + bytes_len(info.category) +
         bytes_len(info.title) + bytes_len(info.queue) + bytes_len(info.population) +
         fixed32_len(info.address) + fixed32_len(info.port) + fixed32_len(info.always_one) +
         bytes_len(info.unavailable_message) + bytes_len(info.host);
}

void encode_server_info(const ServerInfo& info, std::vector<std::uint8_t>& out) {
  put_fixed32(key_id, info.id, out);
  put_bytes(key_name, info.name, out);
  put_bytes(key_category, info.category, out);
  put_bytes(key_title, info.title, out);
  put_bytes(key_queue, info.queue, out);
  put_bytes(key_population, info.population, out);
  put_fixed32(key_address, info.address, out);
  put_fixed32(key_port, info.port, out);
  put_fixed32(key_always_one, info.always_one, out);
  put_bytes(key_unavailable_message, info.unavailable_message, out);
  put_bytes(key_host, info.host, out);
}

void encode_server_list(const ServerList& list, std::vector<std::uint8_t>& out) {
  std::size_t total = fixed32_len(list.last_server_id) + fixed32_len(list.sort_criterion);
  for (const ServerInfo& server : list.servers) {
    const std::size_t length = server_info_encoded_len(server);
    // Each record adds its key byte and its length varint to its payload length.
    total += 1 + varint_len(length) + length;
  }
  out.reserve(out.size() + total);

  for (const ServerInfo& server : list.servers) {
    out.push_back(key_servers);
    // The length is computed again here rather than kept from the reserve pass; both passes must
    // agree with encode_server_info.
    put_varint(server_info_encoded_len(server), out);
    encode_server_info(server, out);
  }
  put_fixed32(key_last_server_id, list.last_server_id, out);
  put_fixed32(key_sort_criterion, list.sort_criterion, out);
}
