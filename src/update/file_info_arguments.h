#pragma once

#include <string_view>
#include <vector>

#include "commands/command_call.h"
#include "runtime/result.h"
#include "update/file_info.h"

// Readers of `FileInfo` arguments, with the same texts as every other argument reader:
// "invalid args `<key>` for command `<command>`: <reason>".
Result<FileInfo> deserialize_file_info_arg(std::string_view command, std::string_view key,
                                           const CommandCall& call);
Result<std::vector<FileInfo>> deserialize_file_info_list_arg(std::string_view command,
                                                             std::string_view key,
                                                             const CommandCall& call);
