/*
 * Turns a comma-separated request list into ClientRequest values, one item at a time through
 * parse_item. The first malformed item rejects the whole list.
 */
#include "client_requests.h"

namespace {

// Capping the input at 19 digits keeps the largest accepted value, 9,999,999,999,999,999,999,
// below 2^64, so the value cannot overflow. Leading zeros are accepted, so "007" gives 7.
bool parse_number(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes are appended. On failure the vector may hold part of the result, but parse_item then
// discards the whole request.
bool parse_hex(std::string_view text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit(text[i]);
    int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

// Only the exact item "exit" is the exit notice. For example, "!7#41ff" gives an event id of 7, no
// sender, and the payload {0x41, 0xFF}. "7:" gives an empty payload, and an empty item is rejected
// because it has no number.
std::optional<ClientRequest> parse_item(std::string_view item) {
  ClientRequest request;
  request.item = std::string(item);
  if (item == "exit") {
    request.game_exited = true;
    return request;
  }
  if (!item.empty() && item[0] == '!') {
    request.without_sender = true;
    item.remove_prefix(1);
  }
  std::size_t end = item.find_first_of(":#");
  if (!parse_number(item.substr(0, end), request.event_id)) return std::nullopt;
  if (end == std::string_view::npos) return request;
  std::string_view rest = item.substr(end + 1);
  if (item[end] == ':') {
    request.payload.assign(rest.begin(), rest.end());
  } else if (!parse_hex(rest, request.payload)) {
    return std::nullopt;
  }
  return request;
}

}  // namespace

// An empty list gives no requests. "1," stops after "1" because the remainder is empty, while ",1"
// fails on its empty first item.
std::optional<std::vector<ClientRequest>> parse_requests(std::string_view list,
                                                         std::string& error) {
  std::vector<ClientRequest> requests;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    auto request = parse_item(item);
    if (!request) {
      error = "malformed request \"" + std::string(item) + "\"";
      return std::nullopt;
    }
    requests.push_back(std::move(*request));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return requests;
}
