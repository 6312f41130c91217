/*
 * Reads typed arguments out of a command call's JSON arguments. Each public function pairs a key
 * with one value reader and passes both to a single shared lookup. That lookup rejects arguments
 * that are not an object, and rejects a missing key, with the same message. If the reader fails,
 * its reason is wrapped in a message naming both the key and the command.
 */
#include "app/argument_readers.h"

#include <fmt/format.h>

#include "app/json_value_readers.h"

namespace {

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  // For example, command `play`, key `path` and reason `not a string` give "invalid args `path`
  // for command `play`: not a string".
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Finds the argument and converts it with `read`, which answers Result<T> with a reason.
template <class Read>
auto read_argument(std::string_view command, std::string_view key, const CommandCall& call,
                   Read read) -> decltype(read(std::declval<const Json&>())) {
  const Json& arguments = call.arguments;
  // Arguments that are null or an array can hold no key, so they are reported as a missing key.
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
  // The reader's own reason is kept inside the wrapped message; on success the value is returned
  // unchanged.
  if (!value) return fail(argument_error(command, key, value.error()));
  return value;
}

}  // namespace

Result<std::string> deserialize_string_arg(std::string_view command, std::string_view key,
                                           const CommandCall& call) {
  return read_argument(command, key, call, read_string_value);
}

Result<std::int32_t> deserialize_int32_arg(std::string_view command, std::string_view key,
                                           const CommandCall& call) {
  return read_argument(command, key, call, read_int32_value);
}

Result<std::uint64_t> deserialize_uint64_arg(std::string_view command, std::string_view key,
                                             const CommandCall& call) {
  return read_argument(command, key, call, read_uint64_value);
}

Result<FileInfo> deserialize_file_info_arg(std::string_view command, std::string_view key,
                                           const CommandCall& call) {
  return read_argument(command, key, call, read_file_info);
}

Result<std::vector<FileInfo>> deserialize_file_info_list_arg(std::string_view command,
                                                             std::string_view key,
                                                             const CommandCall& call) {
  return read_argument(command, key, call, read_file_info_list);
}
