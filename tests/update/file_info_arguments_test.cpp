/*
 * Checks that argument readers pull one FileInfo, or a list of them, out of a command's JSON
 * arguments. On failure they put the argument and command names in front of the record reader's
 * reason.
 */
#include <gtest/gtest.h>

#include "update/file_info_arguments.h"

namespace {

CommandCall call_with(const char* arguments_json) {
  // Only the command name and arguments are filled; the three other members are null.
  return CommandCall{"update_file", Json::parse(arguments_json), nullptr, nullptr, nullptr};
}

TEST(ArgumentReaders, FileInfoArgumentsCarryTheRecordReasons) {
  auto call = call_with(
      R"({"fileInfo": {"path": "a", "hash": "h", "size": 1, "url": "u"},
          "bad": {"hash": "h"}, "list": [], "notList": {"path": "a"}})");
  auto info = deserialize_file_info_arg("update_file", "fileInfo", call);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (FileInfo{"a", "h", 1, "u"}));
  EXPECT_EQ(deserialize_file_info_arg("update_file", "bad", call).error(),
            "invalid args `bad` for command `update_file`: missing field `path`");
  auto list = deserialize_file_info_list_arg("download_all_files", "list", call);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(deserialize_file_info_list_arg("download_all_files", "notList", call).error(),
            "invalid args `notList` for command `download_all_files`: "
            "invalid type: map, expected a sequence");
}

}  // namespace
