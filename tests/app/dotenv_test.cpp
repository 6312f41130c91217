#include "app/dotenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class DotenvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() /
             ("wrenfall-dotenv-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_root);
  }
  void TearDown() override { fs::remove_all(m_root); }

  fs::path write(const fs::path& relative, const std::string& text) {
    auto path = m_root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // A variable name private to this test, so tests never see each other's values.
  static std::string var(const std::string& name) { return "WRENFALL_DOTENV_TEST_" + name; }
  static std::string value_of(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? "<unset>" : value;
  }

  fs::path m_root;
};

TEST_F(DotenvTest, TheNearestFileWinsSearchingUpwardFromTheStart) {
  write(".env", "A=outer\n");
  write("game/.env", "A=inner\n");
  fs::create_directories(m_root / "game/bin/deep");

  EXPECT_EQ(find_dotenv(m_root / "game/bin/deep"), m_root / "game/.env");
  EXPECT_EQ(find_dotenv(m_root / "game"), m_root / "game/.env");
  EXPECT_EQ(find_dotenv(m_root), m_root / ".env");
  // A folder named .env is not the file.
  fs::create_directories(m_root / "game/bin/.env");
  EXPECT_EQ(find_dotenv(m_root / "game/bin"), m_root / "game/.env");
}

TEST_F(DotenvTest, NoFileAnywhereAboveFindsNothing) {
  for (auto folder = m_root.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    if (fs::exists(folder / ".env")) GTEST_SKIP() << "a .env lies above the test folder";
  }
  if (fs::exists("/.env")) GTEST_SKIP() << "a .env lies at the file system root";
  fs::create_directories(m_root / "a");
  EXPECT_EQ(find_dotenv(m_root / "a"), std::nullopt);
}

TEST_F(DotenvTest, ReadsTheAcceptedFormsAndKeepsVariablesAlreadySet) {
  setenv(var("PRESET").c_str(), "from the environment", 1);
  auto file =
      write(".env",
            "# comment line\n"
            "\n" +
                var("PLAIN") + "=plain value   # trailing comment\n" + "export " + var("EXPORTED") +
                " = exported\n" + var("SINGLE") + "='single # not a comment \\n'\n" +
                var("DOUBLE") + "=\"line\\none \\\"quoted\\\"\"\n" + var("EMPTY") + "=\n" +
                var("PRESET") + "=from the file\n");

  ASSERT_TRUE(load_dotenv_file(file));
  EXPECT_EQ(value_of(var("PLAIN")), "plain value");
  EXPECT_EQ(value_of(var("EXPORTED")), "exported");
  EXPECT_EQ(value_of(var("SINGLE")), "single # not a comment \\n");
  EXPECT_EQ(value_of(var("DOUBLE")), "line\none \"quoted\"");
  EXPECT_EQ(value_of(var("EMPTY")), "");
  EXPECT_EQ(value_of(var("PRESET")), "from the environment");
}

TEST_F(DotenvTest, AMalformedLineStopsLoadingThereAndKeepsWhatCameBefore) {
  struct Case {
    const char* name;
    std::string bad_line;
  };
  const Case cases[] = {
      {"NO_EQUALS", "JUST_A_WORD"},
      {"BAD_KEY", "BAD KEY=1"},
      {"UNTERMINATED", "KEY=\"never closed"},
      {"AFTER_QUOTE", "KEY='a' b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = var(std::string(c.name) + "_BEFORE");
    std::string after = var(std::string(c.name) + "_AFTER");
    auto file = write(std::string(c.name) + ".env",
                      before + "=set\n" + c.bad_line + "\n" + after + "=never\n");
    auto loaded = load_dotenv_file(file);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(value_of(before), "set");
    EXPECT_EQ(value_of(after), "<unset>");
  }
}

TEST_F(DotenvTest, StartUpLoadsTheNearestFileFromTheCurrentFolderAndIgnoresFailures) {
  write(".env", var("START_OUTER") + "=outer\n");
  write("here/.env", var("START_INNER") + "=inner\nmalformed line\n");
  auto previous = fs::current_path();
  fs::current_path(m_root / "here");
  load_dotenv();
  fs::current_path(previous);

  EXPECT_EQ(value_of(var("START_INNER")), "inner");
  EXPECT_EQ(value_of(var("START_OUTER")), "<unset>");
}

}  // namespace
