/*
 * Checks parse_json_text against the library's Json::parse: equal values in the same member order,
 * and for faults the library's own messages. Nesting past 128 levels is a fault reported at the
 * bracket that passes the limit, and a NUL byte after the value is refused. A repeated member
 * keeps its first place and its last value, and a million-member object is read whole.
 */
#include "runtime/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

namespace {

// Returns the library's exception text, or "(accepted)" for a text it takes, which can never equal
// an expected fault message.
std::string library_error(const std::string& text) {
  try {
    (void)Json::parse(text);
  } catch (const Json::exception& error) {
    return error.what();
  }
  return "(accepted)";
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Builds the parse_error.101 message for nesting past 128 levels at the given line and column.
std::string depth_error(int line, int column) {
  return "[json.exception.parse_error.101] parse error at line " + std::to_string(line) +
         ", column " + std::to_string(column) +
         ": syntax error while parsing value - arrays and objects nested more than 128 deep";
}

TEST(ParseJsonText, ReadsWhatTheLibraryReadsInTheSameOrder) {
  const std::string texts[] = {
      R"( {"b": 1, "a": [true, false, null, -0, 1.5e3, 18446744073709551615], "c": {}} )",
      R"("\u00e9\ud83d\ude00\"")",
      "\xEF\xBB\xBF[1]",
      "42\n",
      "[[], {}, [{}], {\"\": \"\"}]",
      nested_arrays(128),
  };
  for (const std::string& text : texts) {
    auto parsed = parse_json_text(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;
  }
}

TEST(ParseJsonText, FaultsAreDescribedAsTheLibraryDescribesThem) {
  const std::string texts[] = {
      "",      " ",        "{",   R"({"a":})",  "[1,]",  "{} x",    "\xEF\xBB\xBF",
      "1e999", "\"\xFF\"", "tru", R"({"a" 1})", "[1 2]", "\"\\x\"", std::string(128, '[')};
  for (const std::string& text : texts) {
    auto parsed = parse_json_text(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), library_error(text)) << text;
  }
}

// `{"a":` takes five columns, and the object is level 1. The 127 brackets bring the depth to 128,
// so the '{' at column 133 opens level 129. 100000 '[' fail at column 129 like 129 brackets,
// because the fault comes at that bracket before anything further is read. 100000 '{' fail sooner,
// since a second '{' where a key belongs is a syntax fault.
TEST(ParseJsonText, NestingPastTheLimitIsAFaultAtItsOpeningBracket) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {nested_arrays(129), depth_error(1, 129)},
      {std::string(100000, '['), depth_error(1, 129)},
      {std::string(100000, '{'), library_error(std::string(100000, '{'))},
      {R"({"a":)" + std::string(127, '[') + R"({"b":[]})" + std::string(127, ']') + "}",
       depth_error(1, 133)},
      // Brackets inside strings and line breaks between tokens are counted as the reader
      // counts them.
      {"\xEF\xBB\xBF[\"[{\\\"[\",\n  " + std::string(128, '['), depth_error(2, 130)},
      // A fault before the depth is reached is reported as it is.
      {"[1 " + std::string(200, '['), library_error("[1 " + std::string(200, '['))},
  };
  // In the BOM case the first '[' is level 1 and the brackets inside the string don't count. On
  // line two, after two spaces, the 128th bracket opens level 129 at column 130.
  for (const auto& c : cases) {
    auto parsed = parse_json_text(c.text);
    // Messages are cut to 40 bytes because some texts are 100000 bytes long.
    ASSERT_FALSE(parsed) << c.text.substr(0, 40);
    EXPECT_EQ(parsed.error(), c.error) << c.text.substr(0, 40);
  }
}

// The library takes a NUL byte for the end of the text; the one-pass reader of the update
// commands refuses it, and so must this reader, or a hash file would fail without a reason.
TEST(ParseJsonText, ANulByteAfterTheValueIsAFault) {
  // The text has {} placeholders, filled through fmt::runtime because it is not a compile-time
  // format string.
  const std::string nul_error =
      "[json.exception.parse_error.101] parse error at line {}, column {}: syntax error while "
      "parsing value - unexpected NUL byte; expected end of input";
  struct Case {
    std::string text;
    int line, column;
  } cases[] = {
      {std::string("{\"files\":[]}\0 not JSON", 22), 1, 13},
      {std::string("1\0", 2), 1, 2},
      {std::string("[\n1\n]\n\0\0", 8), 4, 1},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_text(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), fmt::format(fmt::runtime(nul_error), c.line, c.column)) << c.text;
  }
  // Inside a string the library refuses a raw NUL itself.
  const std::string in_string("[\"a\0b\"]", 7);
  // A NUL inside a string is a control character the library refuses on its own, so the message is
  // the library's.
  auto parsed = parse_json_text(in_string);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), library_error(in_string));
}

TEST(ParseJsonText, ARepeatedMemberKeepsItsFirstPlaceAndItsLastValue) {
  struct Case {
    std::string text, compact;
  } cases[] = {
      {R"({"a":1,"UserNo":1,"b":2,"UserNo":9,"a":3})", R"({"a":3,"UserNo":9,"b":2})"},
      {R"({"a":{"x":1},"a":[2]})", R"({"a":[2]})"},
      // Past the size at which members are found through an index.
      {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,)"
       R"("k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"k3":-3,"k17":-17,)"
       R"("k18":18})",
       R"({"k0":0,"k1":1,"k2":2,"k3":-3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,)"
       R"("k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":-17,"k18":18})"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_text(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->dump(), c.compact);
    // Besides the member order in the dump, the value must compare equal to the library's own
    // parse.
    EXPECT_EQ(*parsed, Json::parse(c.text));
  }
}

TEST(ParseJsonText, AMillionMembersAreReadInOnePass) {
  std::string text = "{";
  for (int i = 0; i < 1000000; ++i)
    text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // m500000 appears again at the end. Its value changes in place to -1, so there are still 1000000
  // members and it stays at index 500000.
  text += "\"m500000\":-1}";
  auto parsed = parse_json_text(text);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 1000000u);
  // The object's underlying container is indexed by position, to check order as well as values.
  const Json::object_t::Container& members = parsed->get_ref<const Json::object_t&>();
  EXPECT_EQ(members.front().first, "m0");
  EXPECT_EQ(members[500000].first, "m500000");
  EXPECT_EQ(members[500000].second, -1);
  EXPECT_EQ(members.back().second, 999999);
}

}  // namespace
