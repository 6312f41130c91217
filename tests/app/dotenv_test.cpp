/*
 * Tests the .env support: the upward search for the nearest file, the line format and
 * stop-at-first-error loading of one file, the start-up load from the current folder, and the
 * ownership and mode rules that make a file be passed over. The DotenvTest fixture gives each test
 * its own temporary root, and write() creates files there with mode 0644 so that the ownership
 * check accepts them. Variable names carry a per-test prefix from var(), because the process
 * environment outlives each test. value_of() reports "<unset>" for a missing variable, so an unset
 * variable and an empty one compare differently. Tests that change the current folder restore it
 * before asserting.
 */
#include "app/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DotenvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep separate runs, and the tests within one run, from
    // sharing a folder.
    m_root = fs::temp_directory_path() /
             ("wrenfall-dotenv-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_root);
  }
  void TearDown() override { fs::remove_all(m_root); }

  fs::path write(const fs::path& relative, const std::string& text) {
    auto path = m_root / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its permissions are set.
    std::ofstream(path, std::ios::binary) << text;
    // Ours and writable by us alone, whatever the umask: the form that is loaded.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    return path;
  }

  // A variable name private to this test, so tests never see each other's values.
  static std::string var(const std::string& name) { return "WRENFALL_DOTENV_TEST_" + name; }
  // The "<unset>" marker lets the EMPTY case tell an empty value apart from a variable that was
  // never set.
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

  // From game/bin/deep, neither deep nor bin has a .env, so the search climbs to game and stops at
  // game/.env without reaching the outer one.
  EXPECT_EQ(find_dotenv(m_root / "game/bin/deep"), m_root / "game/.env");
  EXPECT_EQ(find_dotenv(m_root / "game"), m_root / "game/.env");
  EXPECT_EQ(find_dotenv(m_root), m_root / ".env");
  // A folder named .env is not the file.
  fs::create_directories(m_root / "game/bin/.env");
  EXPECT_EQ(find_dotenv(m_root / "game/bin"), m_root / "game/.env");
}

TEST_F(DotenvTest, NoFileAnywhereAboveFindsNothing) {
  // Walks from the root's parent up to the file system root, where has_relative_path() turns
  // false. That last folder is checked on its own below. A real file anywhere above would make
  // find_dotenv succeed, so the test skips instead of failing.
  for (auto folder = m_root.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    if (fs::exists(folder / ".env")) GTEST_SKIP() << "a .env lies above the test folder";
  }
  if (fs::exists("/.env")) GTEST_SKIP() << "a .env lies at the file system root";
  fs::create_directories(m_root / "a");
  EXPECT_EQ(find_dotenv(m_root / "a"), std::nullopt);
}

TEST_F(DotenvTest, ReadsTheAcceptedFormsAndKeepsVariablesAlreadySet) {
  // The variable is set beforehand, so the file's line for it must not replace the value.
  setenv(var("PRESET").c_str(), "from the environment", 1);
  // Covers a comment line, a blank line, an unquoted value whose trailing comment and spaces are
  // dropped, an export prefix with spaces around "=", single quotes that keep "#" and backslash-n
  // literally, double quotes that turn \n and \" into a newline and a quote, and an empty value.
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
  // A variable already set in the environment keeps its value; the file does not overwrite it.
  EXPECT_EQ(value_of(var("PRESET")), "from the environment");
}

TEST_F(DotenvTest, AMalformedLineStopsLoadingThereAndKeepsWhatCameBefore) {
  struct Case {
    const char* name;
    std::string bad_line;
  };
  // Each line is rejected by the loader: one has no "=", one has a space in the key, one has a
  // double quote that is never closed, and one has text after a closing quote.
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
    // Each file holds a good line, the bad line, then another good line. The checks show that
    // lines before the error are applied and none after it.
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
  // The inner file sets one variable and then fails on its second line.
  write("here/.env", var("START_INNER") + "=inner\nmalformed line\n");
  auto previous = fs::current_path();
  fs::current_path(m_root / "here");
  // The load starts from here/, takes only the nearest file, and does not report the malformed
  // line as a failure. Even though the inner file fails, the outer file is never consulted.
  load_dotenv();
  // Restored before the checks, so later tests run from the usual folder.
  fs::current_path(previous);

  EXPECT_EQ(value_of(var("START_INNER")), "inner");
  EXPECT_EQ(value_of(var("START_OUTER")), "<unset>");
}

TEST(DotenvDistrust, OnlyTheUserOrRootMayOwnItAndOnlyTheOwnerMayWriteIt) {
  struct Case {
    uid_t owner;
    mode_t mode;
    uid_t user;
    const char* expected;  // nullptr: trusted
  };
  // A file passes when its owner is the checking user or uid 0 and no group or other write bit is
  // set. A different owner is refused even when the checker is root. Any group or other write bit
  // is refused, even on a root-owned file. The message prints only the permission bits in octal,
  // so S_IFREG | 01777 reads "mode 1777".
  const Case cases[] = {
      {1000, S_IFREG | 0644, 1000, nullptr},
      {1000, S_IFREG | 0600, 1000, nullptr},
      {0, S_IFREG | 0644, 1000, nullptr},
      {0, S_IFREG | 0644, 0, nullptr},
      {1000, S_IFREG | 0444, 1000, nullptr},
      {1001, S_IFREG | 0644, 1000, "Ignoring /tmp/.env: it belongs to another user (uid 1001)"},
      {1001, S_IFREG | 0600, 0, "Ignoring /tmp/.env: it belongs to another user (uid 1001)"},
      {1000, S_IFREG | 0664, 1000,
       "Ignoring /tmp/.env: its group or others may write to it (mode 0664)"},
      {1000, S_IFREG | 0646, 1000,
       "Ignoring /tmp/.env: its group or others may write to it (mode 0646)"},
      {0, S_IFREG | 0666, 1000,
       "Ignoring /tmp/.env: its group or others may write to it (mode 0666)"},
      {1000, S_IFREG | 01777, 1000,
       "Ignoring /tmp/.env: its group or others may write to it (mode 1777)"},
  };
  for (const auto& c : cases) {
    auto distrust = dotenv_distrust("/tmp/.env", c.owner, c.mode, c.user);
    if (c.expected == nullptr) {
      // std::oct makes a failing case print its mode as octal.
      EXPECT_EQ(distrust, std::nullopt) << c.owner << " " << std::oct << c.mode;
    } else {
      EXPECT_EQ(distrust, c.expected);
    }
  }
}

// A `.env` planted by someone else in a shared folder above the current one: passed over
// with one line on standard error, and the next one up (the user's own) is loaded.
TEST_F(DotenvTest, AFileSomeoneElseCouldHaveWrittenIsPassedOverLikeAMissingOne) {
  struct Case {
    const char* name;
    bool needs_root;
    void (*plant)(const fs::path&);
    const char* reason;
  };
  // Each case spoils the shared file in one way: mode 0666, mode 0620, or a change of owner that
  // needs root.
  const Case cases[] = {
      {"WRITABLE_BY_OTHERS", false, [](const fs::path& file) { ::chmod(file.c_str(), 0666); },
       "its group or others may write to it (mode 0666)"},
      {"WRITABLE_BY_GROUP", false, [](const fs::path& file) { ::chmod(file.c_str(), 0620); },
       "its group or others may write to it (mode 0620)"},
      {"OWNED_BY_ANOTHER_USER", true,
       [](const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); },
       "it belongs to another user (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a file away, so the ownership case is skipped for other users.
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
    std::string own = var(std::string(c.name) + "_OWN");
    std::string planted_var = var(std::string(c.name) + "_PLANTED");
    auto folder = fs::path(c.name);
    write(folder / ".env", own + "=from my own file\n");
    // The user's own file sits in the folder, and the spoiled file sits one level down in shared/,
    // which is where the search starts.
    auto planted = write(folder / "shared" / ".env", planted_var + "=from someone else\n");
    c.plant(planted);
    std::string line = "Ignoring " + planted.string() + ": " + c.reason;

    std::vector<std::string> ignored;
    // The callback collects each rejection message. The search skips the spoiled file as if it
    // were missing and returns the parent's file.
    EXPECT_EQ(find_dotenv(m_root / folder / "shared",
                          [&](const std::string& text) { ignored.push_back(text); }),
              m_root / folder / ".env");
    EXPECT_EQ(ignored, std::vector<std::string>{line});
    // Loading the spoiled file by name is refused with the same message as the error.
    auto refused = load_dotenv_file(planted);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), line);

    auto previous = fs::current_path();
    fs::current_path(m_root / folder / "shared");
    ::testing::internal::CaptureStderr();
    load_dotenv();
    std::string said = ::testing::internal::GetCapturedStderr();
    fs::current_path(previous);
    EXPECT_EQ(said, line + "\n");
    EXPECT_EQ(value_of(planted_var), "<unset>");
    EXPECT_EQ(value_of(own), "from my own file");
  }
}

}  // namespace
