/*
 * Converts JSON values into the kinds that commands take and, on failure, describes what was found
 * for the reason text. json_value_words names each JSON kind, with floats passing through
 * float_words and strings through quoted_words, so the reason shows the value itself. The read
 * functions check the JSON kind first, answering an invalid type, then the range, answering an
 * invalid value.
 */
#include "commands/json_value_readers.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "runtime/utf8.h"

namespace {

// The text in double quotes with backslash escapes for quotes, backslashes and control
// characters.
std::string quoted_words(std::string_view text) {
  std::string out = "\"";
  // Advances by whole UTF-8 sequences, so multi-byte characters are copied intact rather than byte
  // by byte.
  for (std::size_t i = 0; i < text.size();) {
    // Bytes that are not UTF-8 are kept as they are, so that nothing of the text is lost
    // from the words.
    const std::size_t start = i;
    const Utf8Sequence sequence = read_utf8_sequence(text, i);
    i += sequence.length;
    if (!sequence.valid) {
      out.append(text.substr(start, i - start));
      continue;
    }
    const char32_t code = sequence.code_point;
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string float_words(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back as the same double, then written out without an
  // exponent: 1e3 is 1000.0, 2^64 is 18446744073709552000.0.
  char buffer[64];
  // Scientific form puts exactly one digit before the point, so the exponent alone gives the
  // point's place. For 1234.5 the form is 1.2345e+03.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return "0.0";
  std::string_view scientific(buffer, end - buffer);
  std::string out;
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars takes no leading '+', so it is skipped, while a '-' is read as part of the
  // exponent.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'),
                  scientific.data() + scientific.size(), exponent);
  // Traces: 1234.5 has digits 12345 and point 4, giving 1234.5. 0.001 is 1e-03, point -2, giving
  // "0." plus two zeros plus 1. 5 is 5e+00, point 1, giving 5.0.
  int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string json_value_words(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    // Parsed non-negative numbers arrive as number_unsigned and negative ones as number_integer;
    // both are worded as integer.
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_words(value.get<double>()));
    case Json::value_t::string:
      return "string " + quoted_words(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    // A discarded value, like anything that leaves the switch, is worded as a unit value.
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string invalid_type_reason(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_value_words(found), expected);
}

std::string invalid_value_reason(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", json_value_words(found), expected);
}

std::string invalid_length_reason(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_field_reason(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

Result<std::string> read_string_value(const Json& value) {
  if (!value.is_string()) return fail(invalid_type_reason(value, kExpectString));
  return value.get<std::string>();
}

Result<std::int32_t> read_int32_value(const Json& value) {
  // An unsigned value can only overflow upward: 3000000000 fails as "invalid value: integer
  // `3000000000`, expected i32".
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return fail(invalid_value_reason(value, kExpectInt32));
    }
    return static_cast<std::int32_t>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
      return fail(invalid_value_reason(value, kExpectInt32));
    }
    return static_cast<std::int32_t>(number);
  }
  // Floats are refused even when whole: 5.0 gives "invalid type: floating point `5.0`, expected
  // i32". Strings and booleans are refused the same way.
  return fail(invalid_type_reason(value, kExpectInt32));
}

Result<std::uint64_t> read_uint64_value(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    // -1 gives "invalid value: integer `-1`, expected u64", while zero passes.
    if (number < 0) return fail(invalid_value_reason(value, kExpectUint64));
    return static_cast<std::uint64_t>(number);
  }
  return fail(invalid_type_reason(value, kExpectUint64));
}
