/*
 * Reads one `FileInfo` argument, or a list of them, from a command call by passing
 * `read_file_info` or `read_file_info_list` to the shared `read_argument` helper.
 */
#include "update/file_info_arguments.h"

#include "commands/argument_readers.h"

Result<FileInfo> deserialize_file_info_arg(std::string_view command, std::string_view key,
                                           const CommandCall& call) {
  return read_argument(command, key, call, read_file_info);
}

Result<std::vector<FileInfo>> deserialize_file_info_list_arg(std::string_view command,
                                                             std::string_view key,
                                                             const CommandCall& call) {
  return read_argument(command, key, call, read_file_info_list);
}
