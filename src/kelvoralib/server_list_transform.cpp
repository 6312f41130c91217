/*
 * Turns the parsed server-list document into a ServerList. transform_server_list reads the
 * character counts and last-played server from the credentials string, then runs transform_server
 * over each servers element in order and stops at the first error. The member helpers return
 * nothing for a missing member or a wrong type, and that nothing becomes the error text the caller
 * returns.
 */
#include "kelvoralib/server_list_transform.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kelvoralib/credentials.h"
#include "kelvoralib/server_list_character_counts.h"
#include "kelvoralib/server_list_ipv4.h"
#include "kelvoralib/utf16le.h"
#include "runtime/log.h"

namespace {

constexpr std::string_view log_target = "kelvoralib::game";
// Used when the document has no usable sort_criterion; a negative or fractional value falls back
// to it as well.
constexpr std::uint32_t default_sort_criterion = 3;

// A member as JSON text for a log line, written only when the line is: an absent member
// is written as null.
struct JsonForLog {
  // Points into the document being read, so a JsonForLog must not outlive it.
  const Json* value;
};

}  // namespace

template <>
struct fmt::formatter<JsonForLog> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const JsonForLog& json, FormatContext& context) const {
    if (!json.value) return fmt::formatter<std::string_view>::format("null", context);
    // Strings built in code may hold bytes that are not UTF-8; a log line must not throw.
    const std::string text = json.value->dump(-1, ' ', false, Json::error_handler_t::replace);
    return fmt::formatter<std::string_view>::format(text, context);
  }
};

namespace {

// A non-object gives null too, so a servers element that is a number or an array fails on its 'id'
// field instead of throwing.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// A number written without fraction or exponent, from 0 to the largest unsigned 64-bit value.
std::optional<std::uint64_t> non_negative_integer_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  // A non-negative number may be held as either unsigned or signed, so both are checked; a float
  // such as 3.0 gives nothing.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

// An id of 4294967297 (2^32 + 1) keeps only its low 32 bits, becomes 1 and shares counts entry 1.
std::uint32_t low_32_bits(std::uint64_t value) {
  return static_cast<std::uint32_t>(value);
}

std::string format_counts(const std::map<std::uint32_t, std::uint32_t>& counts) {
  std::string text = "{";
  for (const auto& [id, count] : counts) {
    if (text.size() > 1) text += ", ";
    fmt::format_to(std::back_inserter(text), "{}: {}", id, count);
  }
  text += "}";
  return text;
}

Result<ServerInfo> transform_server(const Json& server,
                                    const std::map<std::uint32_t, std::uint32_t>& counts) {
  const auto id_value = non_negative_integer_member(server, "id");
  if (!id_value) return fail("Missing or invalid 'id' field");
  ServerInfo info;
  info.id = low_32_bits(*id_value);

  const auto count = counts.find(info.id);
  const std::uint32_t character_count = count == counts.end() ? 0 : count->second;
  // A missing or invalid available counts as 0, which marks the server offline below.
  const std::uint64_t available = non_negative_integer_member(server, "available").value_or(0);
  logging::info(log_target, "Processing server: id={}, name={}, json_available={}", info.id,
                JsonForLog{member(server, "name")}, available);

  // A name "Alpha" with 3 characters becomes "Alpha(3)"; a server with no counts entry shows
  // "(0)".
  const std::string suffix = fmt::format("({})", character_count);
  const std::string* name = string_member(server, "name");
  if (!name) return fail("Missing or invalid 'name' field");
  const std::string shown_name = *name + suffix;
  const std::string* title = string_member(server, "title");
  if (!title) return fail("Missing or invalid 'title' field");
  logging::info(log_target, "Formatted server name: {}", shown_name);
  info.name = utf16le_bytes(shown_name);
  info.title = utf16le_bytes(*title + suffix);

  // Population is required only for an available server; an offline one ignores it.
  if (available != 0) {
    const std::string* population = string_member(server, "population");
    if (!population) return fail("Missing or invalid 'population' field");
    info.population = utf16le_bytes(*population);
  } else {
    info.population = utf16le_bytes(offline_markup);
  }

  // An address that is present wins over the host, even when it is not a valid address.
  if (const std::string* address = string_member(server, "address")) {
    // An address that does not parse leaves 0, and host stays unset.
    info.address = parse_ipv4(*address).value_or(0);
  } else if (const std::string* host = string_member(server, "host")) {
    info.host = utf16le_bytes(*host);
  } else {
    return fail("Either 'address' or 'host' must be set");
  }

  const std::string* category = string_member(server, "category");
  if (!category) return fail("Missing or invalid 'category' field");
  info.category = utf16le_bytes(*category);
  const std::string* queue = string_member(server, "queue");
  if (!queue) return fail("Missing or invalid 'queue' field");
  info.queue = utf16le_bytes(*queue);
  const auto port = non_negative_integer_member(server, "port");
  if (!port) return fail("Missing or invalid 'port' field");
  info.port = low_32_bits(*port);
  // Optional: if it is absent or not a string, the field is left unset.
  if (const std::string* message = string_member(server, "unavailable_message")) {
    info.unavailable_message = utf16le_bytes(*message);
  }
  info.always_one = 1;
  return info;
}

}  // namespace

Result<ServerList> transform_server_list(const Json& document) {
  const std::string raw = get_characters_count();
  logging::info(log_target, "Raw credentials string: {}", raw);
  CharacterCounts parsed = read_character_counts(raw);
  logging::info(log_target,
                "Parsed values - Last server: {}, Last server ID: {}, Character counts: {}",
                parsed.last_server, parsed.last_server_id, format_counts(parsed.counts));

  const Json* servers = member(document, "servers");
  // This error covers a document that is not an object, and servers that is missing or not an
  // array; an empty array gives an empty list.
  if (!servers || !servers->is_array()) return fail("No servers found in JSON");

  ServerList list;
  list.servers.reserve(servers->size());
  for (const Json& server : *servers) {
    Result<ServerInfo> info = transform_server(server, parsed.counts);
    // The failing server's error text becomes the whole list's error unchanged.
    if (!info) return std::move(info).take_error();
    list.servers.push_back(std::move(*info));
  }
  list.last_server_id = parsed.last_server_id;
  const auto sort_criterion = non_negative_integer_member(document, "sort_criterion");
  list.sort_criterion = sort_criterion ? low_32_bits(*sort_criterion) : default_sort_criterion;
  return list;
}
