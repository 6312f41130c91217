#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_call.h"
#include "runtime/json.h"
#include "runtime/result.h"

#include <fmt/format.h>

// Readers of a command's named arguments. Each looks `key` up in the call's arguments and
// converts it to its kind; a failure carries the argument error text that rejects the call:
// "invalid args `<key>` for command `<command>`: <reason>". `command` serves only in texts.

Result<std::string> deserialize_string_arg(std::string_view command, std::string_view key,
                                           const CommandCall& call);
Result<std::int32_t> deserialize_int32_arg(std::string_view command, std::string_view key,
                                           const CommandCall& call);
Result<std::uint64_t> deserialize_uint64_arg(std::string_view command, std::string_view key,
                                             const CommandCall& call);

inline std::string argument_error(std::string_view command, std::string_view key,
                                  std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Finds the argument and converts it with `read`, which answers Result<T> with a reason. The
// readers above are made of it, and so is a subsystem's reader for a kind of its own.
template <class Read>
auto read_argument(std::string_view command, std::string_view key, const CommandCall& call,
                   Read read) -> decltype(read(std::declval<const Json&>())) {
  const Json& arguments = call.arguments;
  if (!arguments.is_object()) {
    return fail(argument_error(command, key,
                               fmt::format("command {} missing required key {}", command, key)));
  }
  auto found = arguments.find(key);
  if (found == arguments.end()) {
    return fail(argument_error(command, key,
                               fmt::format("command {} missing required key {}", command, key)));
  }
  auto value = read(*found);
  if (!value) return fail(argument_error(command, key, value.error()));
  return value;
}
