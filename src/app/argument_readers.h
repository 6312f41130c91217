#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_call.h"
#include "runtime/result.h"
#include "update/file_info.h"

// Readers of a command's named arguments. Each looks `key` up in the call's arguments and
// converts it to its kind; a failure carries the argument error text that rejects the call:
// "invalid args `<key>` for command `<command>`: <reason>". `command` serves only in texts.

Result<std::string> deserialize_string_arg(std::string_view command, std::string_view key,
                                           const CommandCall& call);
Result<std::int32_t> deserialize_int32_arg(std::string_view command, std::string_view key,
                                           const CommandCall& call);
Result<std::uint64_t> deserialize_uint64_arg(std::string_view command, std::string_view key,
                                             const CommandCall& call);
Result<FileInfo> deserialize_file_info_arg(std::string_view command, std::string_view key,
                                           const CommandCall& call);
Result<std::vector<FileInfo>> deserialize_file_info_list_arg(std::string_view command,
                                                             std::string_view key,
                                                             const CommandCall& call);
