/*
 * Runs both confinement functions over two tables. Every path in the first must be refused by
 * both. Every path in the second must be joined onto "/game" exactly as written.
 */
#include "update/path_confinement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathConfinement, RefusesPathsThatLeaveTheFolder) {
  // The explicit length of 10 keeps the embedded NUL and the text after it, which a plain literal
  // would cut off at the NUL.
  const std::string refused[] = {
      "/etc/passwd",    "\\Windows\\win.ini",
      "C:/x",           "c:x",
      "C:\\x",          "..",
      "../x",           "a/../../x",
      "a/..",           "a\\..\\..\\x",
      "..\\x",          std::string("a\0/../../x", 10),
      "//server/share",
  };
  for (auto& path : refused) {
    EXPECT_FALSE(stays_inside_folder(path)) << path;
    EXPECT_FALSE(confine_to_folder("/game", path)) << path;
  }
}

TEST(PathConfinement, JoinsPathsThatStayInside) {
  // The joins are textual: "./x" keeps its dot, an empty path gives the folder itself, and "1:x"
  // is not taken as a drive as "c:x" is.
  const std::pair<std::string, std::string> accepted[] = {
      {"Binaries/Kelvora.exe", "/game/Binaries/Kelvora.exe"},
      {"a..b/..c/d..", "/game/a..b/..c/d.."},
      {"./x", "/game/./x"},
      {"", "/game"},
      {"1:x", "/game/1:x"},
  };
  for (auto& [path, joined] : accepted) {
    auto target = confine_to_folder("/game", path);
    ASSERT_TRUE(target) << path;
    EXPECT_EQ(target->string(), joined);
  }
}

}  // namespace
