/*
 * Each reader hands its key to read_argument with the matching value reader, so a wrong argument
 * reads, for example, "invalid args `port` for command `launch`: invalid type: string \"x\",
 * expected i32".
 */
#include "commands/argument_readers.h"

#include "commands/json_value_readers.h"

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
