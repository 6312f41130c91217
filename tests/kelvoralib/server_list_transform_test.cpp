/*
 * Checks the conversion of a parsed server-list JSON document into the client's ServerList, and
 * the three helpers it relies on: UTF-8 to UTF-16LE bytes, reading the character-count string, and
 * strict IPv4 reading. The transform reads the last server id and the per-id counts from shared
 * credentials state. Each transform test therefore calls set_characters_count first, so it does
 * not inherit what an earlier test stored. valid_server builds a server that passes every rule,
 * and document wraps servers in the top-level object. Each test changes one member and compares
 * the resulting bytes, numbers or error text.
 */
#include "kelvoralib/server_list_transform.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvoralib/credentials.h"
#include "kelvoralib/recorded_log.h"
#include "kelvoralib/server_list_character_counts.h"
#include "kelvoralib/server_list_ipv4.h"
#include "kelvoralib/utf16le.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Counts = std::map<std::uint32_t, std::uint32_t>;

// Output is two bytes per code unit, low byte first, with no byte-order mark and no trailing zero.
// An embedded NUL stays a code unit of its own, and a code point above the basic plane becomes a
// four-byte surrogate pair.
TEST(Utf16le, CodeUnitsLowByteFirstWithoutMarkOrTerminator) {
  struct Case {
    std::string text;
    Bytes expected;
  };
  const Case cases[] = {
      {"", {}},
      {"12345", {0x31, 0, 0x32, 0, 0x33, 0, 0x34, 0, 0x35, 0}},
      {"\xC3\xA9\xE2\x82\xAC", {0xE9, 0x00, 0xAC, 0x20}},  // é €
      {"\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE}},      // U+1F600
      {"\xF4\x8F\xBF\xBF", {0xFF, 0xDB, 0xFF, 0xDF}},      // U+10FFFF
      {std::string("a\0b", 3), {0x61, 0, 0, 0, 0x62, 0}},
      // Bytes that are not UTF-8 become U+FFFD, one for each stretch that starts a sequence
      // that is never completed.
      {"\xFFz", {0xFD, 0xFF, 0x7A, 0x00}},
      {"\xC0\xAF", {0xFD, 0xFF, 0xFD, 0xFF}},                  // overlong
      {"\xED\xA0\x80", {0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF}},  // a surrogate
      {"\xE2\x82", {0xFD, 0xFF}},                              // cut short
      {"\xE2\x82z", {0xFD, 0xFF, 0x7A, 0x00}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the input, since every case reports from the same assertion line.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf16le_bytes(c.text), c.expected);
  }
}

// The text is the last server, a bar, then a first id followed by id,count pairs. With no part
// after the bar, or an empty one, last_server_id falls back to 2800 with no counts.
TEST(CharacterCounts, ReadsTheLastServerIdAndThePairs) {
  struct Case {
    const char* text;
    std::uint32_t last_server_id;
    Counts counts;
  };
  // Traced: "7|4001,3,4002" splits at the first bar, and 4001 becomes last_server_id. Numbers are
  // then taken in pairs, so the unpaired 4002 is dropped. Text after a second bar is ignored, a
  // repeated id keeps its later count, and a pair whose count does not read is skipped without
  // affecting the id.
  const Case cases[] = {
      {"7|4001,3,4002,1", 4001, {{4001, 3}, {4002, 1}}},
      {"", 2800, {}},
      {"7", 2800, {}},
      {"7|", 2800, {}},
      {"7||4001,3", 2800, {}},
      {"7|x,3", 0, {}},
      {"7|4001,3,4002", 4001, {{4001, 3}}},
      {"7|4001,3,4001,5", 4001, {{4001, 5}}},
      {"7|4001,x,4002,2", 4001, {{4002, 2}}},
      {"7|4001,3|4002,1", 4001, {{4001, 3}}},
      {"7|+12,4294967295", 12, {{12, 4294967295u}}},
      {"7|4294967296,1", 0, {}},
      {"7| 5,1", 0, {}},
      {"7|5", 5, {}},
      {"7|,3", 0, {}},
      {"7|-1,3", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Numbers read as 32-bit unsigned values. A leading plus is accepted and 4294967295 is the
    // largest value, while a space, minus sign, overflow or empty first field makes the id 0
    // rather than 2800.
    const CharacterCounts parsed = read_character_counts(c.text);
    EXPECT_EQ(parsed.last_server_id, c.last_server_id);
    EXPECT_EQ(parsed.counts, c.counts);
  }
  // last_server is the text before the first bar, or the whole text when there is no bar.
  EXPECT_EQ(read_character_counts("7|4001,3").last_server, "7");
  EXPECT_EQ(read_character_counts("no bar").last_server, "no bar");
}

TEST(Ipv4Address, OnlyStrictDottedDecimalReads) {
  EXPECT_EQ(parse_ipv4("10.0.0.1"), std::optional<std::uint32_t>(10u * 16777216u + 1u));
  EXPECT_EQ(parse_ipv4("1.2.3.4"), std::optional<std::uint32_t>(0x01020304u));
  EXPECT_EQ(parse_ipv4("255.255.255.255"), std::optional<std::uint32_t>(0xFFFFFFFFu));
  EXPECT_EQ(parse_ipv4("0.0.0.0"), std::optional<std::uint32_t>(0u));
  // Rejected: leading zeros in any octet, fewer or more than four parts, empty parts, values above
  // 255, signs, surrounding spaces, trailing text and names.
  for (const char* text : {"010.0.0.1", "10.0.0", "10.0.0.256", "example.com", "1.2.3.4.", "1..2.3",
                           " 1.2.3.4", "1.2.3.4 ", "+1.2.3.4", "1.2.3.-4", "", "1.2.3.4.5",
                           "1.2.3.0004", "1.2.3.4x", "00.1.2.3"}) {
    EXPECT_EQ(parse_ipv4(text), std::nullopt) << text;
  }
}

// A server that passes every rule; tests change one member at a time.
Json valid_server(std::uint64_t id = 4001) {
  // The address is a strict dotted quad, so host stays empty. available is 1, so the population is
  // kept as given.
  return Json{{"id", id},
              {"available", 1},
              {"name", "Alpha"},
              {"title", "Beta"},
              {"population", "High"},
              {"address", "10.0.0.1"},
              {"category", "PvE"},
              {"queue", "Q"},
              {"port", 7801},
              {"unavailable_message", "Down"}};
}

// Uses sort_criterion 5 so a test can tell a read value from the default of 3.
Json document(std::vector<Json> servers) {
  Json doc{{"servers", Json::array()}, {"sort_criterion", 5}};
  for (Json& server : servers) doc["servers"].push_back(std::move(server));
  return doc;
}

// Records a non-fatal failure carrying the error text and returns an empty list, so the calling
// test still runs its own assertions.
ServerList transform_ok(const Json& doc) {
  Result<ServerList> result = transform_server_list(doc);
  if (!result) ADD_FAILURE() << result.error();
  return result ? std::move(*result) : ServerList{};
}

// Traced with counts {4001:3, 4002:1}: server 4001 gets "Alpha(3)" and "Beta(3)", and id 9, which
// has no count, gets "(0)". A readable address becomes a number and leaves host empty. A server
// with only host gets address 0 and the host text, and a missing unavailable_message gives empty
// bytes.
TEST(ServerListTransform, ShapesEveryFieldForTheClient) {
  set_characters_count("7|4001,3,4002,1");
  Json no_count = valid_server(9);
  no_count.erase("address");
  no_count["host"] = "eu.example.com";
  no_count.erase("unavailable_message");

  const ServerList list = transform_ok(document({valid_server(), no_count}));
  ASSERT_EQ(list.servers.size(), 2u);
  EXPECT_EQ(list.last_server_id, 4001u);
  EXPECT_EQ(list.sort_criterion, 5u);

  const ServerInfo& alpha = list.servers[0];
  EXPECT_EQ(alpha.id, 4001u);
  EXPECT_EQ(alpha.name, utf16le_bytes("Alpha(3)"));
  EXPECT_EQ(alpha.title, utf16le_bytes("Beta(3)"));
  EXPECT_EQ(alpha.category, utf16le_bytes("PvE"));
  EXPECT_EQ(alpha.queue, utf16le_bytes("Q"));
  EXPECT_EQ(alpha.population, utf16le_bytes("High"));
  EXPECT_EQ(alpha.address, 167772161u);
  EXPECT_EQ(alpha.port, 7801u);
  EXPECT_EQ(alpha.always_one, 1u);
  EXPECT_EQ(alpha.unavailable_message, utf16le_bytes("Down"));
  EXPECT_EQ(alpha.host, Bytes{});

  const ServerInfo& other = list.servers[1];
  EXPECT_EQ(other.name, utf16le_bytes("Alpha(0)"));
  EXPECT_EQ(other.title, utf16le_bytes("Beta(0)"));
  EXPECT_EQ(other.address, 0u);
  EXPECT_EQ(other.host, utf16le_bytes("eu.example.com"));
  EXPECT_EQ(other.unavailable_message, Bytes{});
  EXPECT_EQ(other.always_one, 1u);
}

// The count suffix is added to the name before conversion. With an empty credentials string there
// are no counts, so the suffix is "(0)" and last_server_id is the default 2800.
TEST(ServerListTransform, UnicodeTextsBecomeUtf16) {
  set_characters_count("");
  Json server = valid_server();
  server["name"] = "Ærø 😀";
  const ServerList list = transform_ok(document({server}));
  ASSERT_EQ(list.servers.size(), 1u);
  EXPECT_EQ(list.servers[0].name, Bytes({0xC6, 0x00, 0x72, 0x00, 0xF8, 0x00, 0x20, 0x00, 0x3D, 0xD8,
                                         0x00, 0xDE, 0x28, 0x00, 0x30, 0x00, 0x29, 0x00}));
  EXPECT_EQ(list.last_server_id, 2800u);
}

// Despite the name, only a positive JSON integer makes a server available, up to the 64-bit
// maximum. An absent member, a boolean, a string, a float, zero or -1 leaves it unavailable, and
// its population is replaced by offline_markup.
TEST(ServerListTransform, OnlyANonZeroIntegerMakesAServerAvailable) {
  set_characters_count("");
  const Bytes offline = utf16le_bytes(offline_markup);
  struct Case {
    const char* available;  // JSON text; nullptr: member absent
    bool is_available;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"true", false},
                        Case{"false", false}, Case{"\"1\"", false}, Case{"1.0", false},
                        Case{"-1", false}, Case{"2", true}, Case{"18446744073709551615", true}}) {
    SCOPED_TRACE(c.available ? c.available : "absent");
    Json server = valid_server();
    if (c.available)
      server["available"] = Json::parse(c.available);
    else
      server.erase("available");
    const ServerList list = transform_ok(document({server}));
    ASSERT_EQ(list.servers.size(), 1u);
    EXPECT_EQ(list.servers[0].population, c.is_available ? utf16le_bytes("High") : offline);

    // An unavailable server needs no population; an available one does.
    server.erase("population");
    const Result<ServerList> without = transform_server_list(document({server}));
    if (c.is_available) {
      ASSERT_FALSE(without);
      EXPECT_EQ(without.error(), "Missing or invalid 'population' field");
    } else {
      EXPECT_TRUE(without);
    }
  }
}

// A string address always wins. If it is not a strict dotted quad, the server gets address 0 and
// no host rather than falling back to host. Only an address that is not a string lets host
// through.
TEST(ServerListTransform, AddressWinsOverHostEvenWhenItIsNoAddress) {
  set_characters_count("");
  for (const char* address : {"010.0.0.1", "10.0.0", "10.0.0.256", "eu.example.com"}) {
    SCOPED_TRACE(address);
    Json server = valid_server();
    server["address"] = address;
    server["host"] = "eu.example.com";
    const ServerList list = transform_ok(document({server}));
    ASSERT_EQ(list.servers.size(), 1u);
    EXPECT_EQ(list.servers[0].address, 0u);
    EXPECT_EQ(list.servers[0].host, Bytes{});
  }
  Json server = valid_server();
  server["address"] = 167772161;  // not a string: the host is used
  server["host"] = "h";
  const ServerList list = transform_ok(document({server}));
  ASSERT_EQ(list.servers.size(), 1u);
  EXPECT_EQ(list.servers[0].address, 0u);
  EXPECT_EQ(list.servers[0].host, utf16le_bytes("h"));
}

// Ids, port and sort criterion keep their low 32 bits. 4294967297 = 2^32 + 1 becomes id 1, which
// then picks up count 4 from "7|1,4", and 2^64 − 1 becomes 4294967295.
TEST(ServerListTransform, LargeNumbersKeepTheirLow32Bits) {
  set_characters_count("7|1,4");
  Json server = valid_server(4294967297u);
  server["port"] = 4294967376u;  // 2^32 + 80
  Json doc = document({server, valid_server(18446744073709551615u)});
  doc["sort_criterion"] = 4294967301u;  // 2^32 + 5
  const ServerList list = transform_ok(doc);
  ASSERT_EQ(list.servers.size(), 2u);
  EXPECT_EQ(list.servers[0].id, 1u);
  EXPECT_EQ(list.servers[0].name, utf16le_bytes("Alpha(4)"));  // the count of id 1
  EXPECT_EQ(list.servers[0].port, 80u);
  EXPECT_EQ(list.servers[1].id, 4294967295u);
  EXPECT_EQ(list.sort_criterion, 5u);
}

// Negative numbers, strings, floats (1e2 included, though its value is whole), null, values past
// 64 bits and an absent member all give 3.
TEST(ServerListTransform, SortCriterionDefaultsToThree) {
  set_characters_count("");
  for (const char* value : {"-1", "\"4\"", "1.5", "1e2", "null", "18446744073709551616"}) {
    SCOPED_TRACE(value);
    Json doc = document({});
    doc["sort_criterion"] = Json::parse(value);
    EXPECT_EQ(transform_ok(doc).sort_criterion, 3u);
  }
  Json doc = document({});
  doc.erase("sort_criterion");
  EXPECT_EQ(transform_ok(doc).sort_criterion, 3u);
}

// An empty array is a valid list and still carries the id from the credentials and the document's
// sort criterion.
TEST(ServerListTransform, EmptyServersStillCarryTheNumbers) {
  set_characters_count("7|4001,3");
  const ServerList list = transform_ok(Json::parse(R"({"servers": [], "sort_criterion": 9})"));
  EXPECT_TRUE(list.servers.empty());
  EXPECT_EQ(list.last_server_id, 4001u);
  EXPECT_EQ(list.sort_criterion, 9u);
}

// Ids are not made unique: both entries stay in document order and both take the count of id 4001.
TEST(ServerListTransform, DuplicateIdsAreKeptInOrderWithTheirCount) {
  set_characters_count("7|4001,3");
  Json second = valid_server();
  second["name"] = "Gamma";
  const ServerList list = transform_ok(document({valid_server(), second}));
  ASSERT_EQ(list.servers.size(), 2u);
  EXPECT_EQ(list.servers[0].name, utf16le_bytes("Alpha(3)"));
  EXPECT_EQ(list.servers[1].name, utf16le_bytes("Gamma(3)"));
}

// Each case breaks one member of the second server, and the valid first server does not save the
// list. An id must be a non-negative integer that fits in 64 bits, and a port must be a
// non-negative integer. address and host are checked together, and unavailable_message is never
// required.
TEST(ServerListTransform, TheFirstInvalidServerFailsTheWholeList) {
  set_characters_count("");
  struct Case {
    const char* member;
    const char* value;  // JSON text; nullptr: member removed
    const char* error;
  };
  const Case cases[] = {
      {"id", nullptr, "Missing or invalid 'id' field"},
      {"id", "-1", "Missing or invalid 'id' field"},
      {"id", "1.5", "Missing or invalid 'id' field"},
      {"id", "1e3", "Missing or invalid 'id' field"},
      {"id", "\"1\"", "Missing or invalid 'id' field"},
      {"id", "18446744073709551616", "Missing or invalid 'id' field"},
      {"name", nullptr, "Missing or invalid 'name' field"},
      {"name", "5", "Missing or invalid 'name' field"},
      {"title", "null", "Missing or invalid 'title' field"},
      {"population", nullptr, "Missing or invalid 'population' field"},
      {"address", nullptr, "Either 'address' or 'host' must be set"},
      {"address", "[]", "Either 'address' or 'host' must be set"},
      {"category", nullptr, "Missing or invalid 'category' field"},
      {"queue", "1", "Missing or invalid 'queue' field"},
      {"port", nullptr, "Missing or invalid 'port' field"},
      {"port", "-80", "Missing or invalid 'port' field"},
      {"port", "\"80\"", "Missing or invalid 'port' field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + "=" + (c.value ? c.value : "absent"));
    Json bad = valid_server(2);
    if (c.value)
      bad[c.member] = Json::parse(c.value);
    else
      bad.erase(c.member);
    // The valid server leads, so the error must come from the second element; earlier successes
    // are discarded.
    const Result<ServerList> result = transform_server_list(document({valid_server(1), bad}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }

  // Checked in the order of the members' rules: the name before the port.
  Json both = valid_server();
  both.erase("name");
  both.erase("port");
  const Result<ServerList> result = transform_server_list(document({both}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Missing or invalid 'name' field");
}

// An empty object, servers given as an object or null, a top-level array or string, and a key with
// different case all report that no servers were found.
TEST(ServerListTransform, DocumentsWithoutAServerArrayFail) {
  set_characters_count("");
  for (const char* text : {R"({})", R"({"servers": {}})", R"({"servers": null})", R"([])",
                           R"("servers")", R"({"Servers": []})"}) {
    SCOPED_TRACE(text);
    const Result<ServerList> result = transform_server_list(Json::parse(text));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No servers found in JSON");
  }
  // An element that is not an object fails on its id, the first member checked.
  for (const char* element : {"5", "\"x\"", "[]", "null"}) {
    SCOPED_TRACE(element);
    Json doc = document({valid_server()});
    doc["servers"].push_back(Json::parse(element));
    const Result<ServerList> result = transform_server_list(doc);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Missing or invalid 'id' field");
  }
}

// The transform logs at Info level under the game target: the raw credentials string and what was
// parsed from it. For each server it then logs the id, name and available value before any checks,
// and the formatted name once that server passes. The unnamed server stops the run right after its
// Processing line. A missing name logs as null and a missing available as 0.
TEST(ServerListTransform, LogsWhatItReadsUnderTheLibrarysTarget) {
  RecordedLog& log = RecordedLog::get();
  set_characters_count("7|4001,3,4002,1");
  Json server = valid_server();
  server["available"] = 2;
  Json unnamed = valid_server(9);
  unnamed.erase("name");
  unnamed.erase("available");

  // RecordedLog keeps lines from every test, so mark and since limit the comparison to this call.
  const std::size_t mark = log.mark();
  const Result<ServerList> result = transform_server_list(document({server, unnamed}));
  ASSERT_FALSE(result);
  const auto info = [](const char* message) {
    return RecordedLog::Line{logging::Level::Info, "kelvoralib::game", message};
  };
  EXPECT_EQ(log.since(mark),
            (std::vector<RecordedLog::Line>{
                info("Raw credentials string: 7|4001,3,4002,1"),
                info("Parsed values - Last server: 7, Last server ID: 4001, Character counts: "
                     "{4001: 3, 4002: 1}"),
                info("Processing server: id=4001, name=\"Alpha\", json_available=2"),
                info("Formatted server name: Alpha(3)"),
                info("Processing server: id=9, name=null, json_available=0"),
            }));

  // Even a document without servers logs the raw string and the parsed values before failing, with
  // an empty last server and the default id 2800.
  set_characters_count("");
  const std::size_t empty_mark = log.mark();
  (void)transform_server_list(Json::object());
  const auto lines = log.since(empty_mark);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message,
            "Parsed values - Last server: , Last server ID: 2800, Character counts: {}");
}

// Ids 0 to 9999 show that order and per-id counts hold at this size. A bad final element still
// fails the whole list.
TEST(ServerListTransform, TenThousandServers) {
  set_characters_count("7|5000,2");
  Json doc = document({});
  for (std::uint64_t id = 0; id < 10000; ++id) doc["servers"].push_back(valid_server(id));
  const ServerList list = transform_ok(doc);
  ASSERT_EQ(list.servers.size(), 10000u);
  EXPECT_EQ(list.servers[5000].name, utf16le_bytes("Alpha(2)"));
  EXPECT_EQ(list.servers[9999].id, 9999u);

  doc["servers"][9999].erase("queue");
  const Result<ServerList> result = transform_server_list(doc);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Missing or invalid 'queue' field");
}

}  // namespace
