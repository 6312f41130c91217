/*
 * Tests the command argument readers and json_value_words. Each reader takes one named key from a
 * call's JSON arguments and returns either a typed value or an error text. json_value_words
 * describes a JSON value for use in those texts. call_with builds a call from a JSON literal and
 * leaves its other fields null. Each case gives either the value read, printed in decimal, or the
 * whole expected error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/argument_readers.h"
#include "commands/json_value_readers.h"

namespace {

CommandCall call_with(const char* arguments_json) {
  // The call's own command name is "update_file", yet the errors name the command passed to the
  // reader, such as set_auth_info.
  return CommandCall{"update_file", Json::parse(arguments_json), nullptr, nullptr, nullptr};
}

struct Case {
  const char* arguments;
  std::string expected;  // the value read, or the whole error text
};

TEST(ArgumentReaders, Int32AcceptsItsRangeAndNamesTheValueFound) {
  const std::string prefix = "invalid args `userNo` for command `set_auth_info`: ";
  // Both int32 bounds are accepted, and one past either bound is an "invalid value". Any floating
  // point number is an "invalid type", even 5.0, or 1e3 shown as 1000.0. Keys match
  // case-sensitively, so "UserNo" counts as missing. Arguments that are not an object, such as [1]
  // or null, also report the key as missing. Extra keys are ignored.
  const std::vector<Case> cases = {
      {R"({"userNo": 2147483647})", "2147483647"},
      {R"({"userNo": -2147483648})", "-2147483648"},
      {R"({"userNo": 0, "extra": null})", "0"},
      {R"({"userNo": 2147483648})", prefix + "invalid value: integer `2147483648`, expected i32"},
      {R"({"userNo": -2147483649})", prefix + "invalid value: integer `-2147483649`, expected i32"},
      {R"({"userNo": 5.5})", prefix + "invalid type: floating point `5.5`, expected i32"},
      {R"({"userNo": 5.0})", prefix + "invalid type: floating point `5.0`, expected i32"},
      {R"({"userNo": 1e3})", prefix + "invalid type: floating point `1000.0`, expected i32"},
      {R"({"userNo": "5"})", prefix + "invalid type: string \"5\", expected i32"},
      {R"({"userNo": null})", prefix + "invalid type: null, expected i32"},
      {R"({"userNo": true})", prefix + "invalid type: boolean `true`, expected i32"},
      {R"({"userNo": [1]})", prefix + "invalid type: sequence, expected i32"},
      {R"({"userNo": {}})", prefix + "invalid type: map, expected i32"},
      {R"({"UserNo": 1})", prefix + "command set_auth_info missing required key userNo"},
      {R"([1])", prefix + "command set_auth_info missing required key userNo"},
      {R"(null)", prefix + "command set_auth_info missing required key userNo"},
  };
  for (const auto& c : cases) {
    auto call = call_with(c.arguments);
    auto read = deserialize_int32_arg("set_auth_info", "userNo", call);
    // Turns both outcomes into one string, so a single expected column covers successes and
    // errors.
    EXPECT_EQ(read ? std::to_string(*read) : read.error(), c.expected) << c.arguments;
  }
}

TEST(ArgumentReaders, Uint64AcceptsZeroToMaxOnly) {
  const std::string prefix = "invalid args `totalSize` for command `update_file`: ";
  // 2^64 fits no JSON integer type, so it is parsed as floating point. It is then reported as a
  // float in its shortest decimal form, 18446744073709552000.0, while -1 stays an integer and is
  // "invalid value".
  const std::vector<Case> cases = {
      {R"({"totalSize": 0})", "0"},
      {R"({"totalSize": 18446744073709551615})", "18446744073709551615"},
      {R"({"totalSize": -1})", prefix + "invalid value: integer `-1`, expected u64"},
      {R"({"totalSize": 18446744073709551616})",
       prefix + "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"totalSize": 1.5})", prefix + "invalid type: floating point `1.5`, expected u64"},
      {R"({"totalSize": "12"})", prefix + "invalid type: string \"12\", expected u64"},
      {R"({})", prefix + "command update_file missing required key totalSize"},
  };
  for (const auto& c : cases) {
    auto call = call_with(c.arguments);
    auto read = deserialize_uint64_arg("update_file", "totalSize", call);
    EXPECT_EQ(read ? std::to_string(*read) : read.error(), c.expected) << c.arguments;
  }
}

TEST(ArgumentReaders, StringAcceptsEveryJsonStringOnly) {
  // An empty string is a valid value. A null is a type error, not a missing key.
  auto call = call_with(R"({"path": "", "other": 7, "nothing": null})");
  EXPECT_EQ(*deserialize_string_arg("save_game_path_to_config", "path", call), "");
  EXPECT_EQ(deserialize_string_arg("save_game_path_to_config", "other", call).error(),
            "invalid args `other` for command `save_game_path_to_config`: "
            "invalid type: integer `7`, expected a string");
  EXPECT_EQ(deserialize_string_arg("x", "nothing", call).error(),
            "invalid args `nothing` for command `x`: invalid type: null, expected a string");
}

TEST(JsonValueWords, DescribeWhatWasFound) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::parse("0.1"), "floating point `0.1`"},
      {Json::parse("-0.0"), "floating point `-0.0`"},
      {Json(1e21), "floating point `1000000000000000000000.0`"},
      {Json::parse("123.456e-5"), "floating point `0.00123456`"},
      {Json::parse("1e-7"), "floating point `0.0000001`"},
      {Json::parse("-2.5e2"), "floating point `-250.0`"},
      {Json::parse("0.0"), "floating point `0.0`"},
      {Json(123456.789), "floating point `123456.789`"},
      {Json::parse("-12"), "integer `-12`"},
      {Json::parse("false"), "boolean `false`"},
      {Json("quote \" backslash \\ newline \n tab \t nul \x01 é"),
       R"(string "quote \" backslash \\ newline \n tab \t nul \u{1} é")"},
  };
  for (const auto& [value, words] : cases) EXPECT_EQ(json_value_words(value), words);
}

}  // namespace
