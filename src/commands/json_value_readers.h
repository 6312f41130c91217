#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/json.h"
#include "runtime/result.h"

// Reading plain JSON values into the kinds that commands declare. A failure carries the
// reason text that the pages see inside an argument error, in the words of the JSON reader:
// what was found and what was expected.

// Words for the kinds expected.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectInt32 = "i32";
inline constexpr std::string_view kExpectUint64 = "u64";

// The words for a value found: "null", "boolean `true`", "integer `-5`",
// "floating point `1000.0`", "string \"a\\\"b\"", "sequence", "map".
std::string json_value_words(const Json& value);

// A double in its shortest round-trip decimal form, always with a fraction: 5.0, 1000.0, 0.1.
std::string float_words(double value);

// "invalid type: <found>, expected <expected>"
std::string invalid_type_reason(const Json& found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value_reason(const Json& found, std::string_view expected);
// "invalid length <count>, expected <expected>"
std::string invalid_length_reason(std::size_t count, std::string_view expected);
// "missing field `<key>`"
std::string missing_field_reason(std::string_view key);

Result<std::string> read_string_value(const Json& value);
Result<std::int32_t> read_int32_value(const Json& value);
Result<std::uint64_t> read_uint64_value(const Json& value);
