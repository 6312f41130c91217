/*
 * Tests the commands that save and read the game path and language in the launcher's INI settings
 * file, and the lookup that finds that file. Each fixture test runs its commands through a
 * RecordingApp and checks the error text, the returned value or the exact bytes left on disk. The
 * fixture builds its scratch folder before changing into it, so every file a test writes lands
 * under that folder and the lookup sees only those files. The FindConfigPath tests call the lookup
 * directly with chosen folders in place of the current directory.
 */
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "settings/settings.h"
#include "support/recording_app.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// The settings file is looked up from the current directory: every test runs in
// <scratch>/parent/work, so that the current directory and its parent are both ours.
class SettingsCommands : public ::testing::Test {
 protected:
  fs::path work() const { return m_scratch.path() / "parent" / "work"; }
  fs::path parent() const { return m_scratch.path() / "parent"; }
  fs::path write_config(std::string_view content, const fs::path& folder) {
    // The scratch folder's write takes a path relative to itself, hence the relative() step:
    // parent() becomes "parent" followed by the settings file name.
    return m_scratch.write(fs::relative(folder, m_scratch.path()) / kConfigFileName, content);
  }

  TemporaryFolder m_scratch;
  // Members are built in declaration order, so m_scratch already exists when work() is called
  // here; declaring this member above m_scratch would ask an unbuilt folder for its path.
  ScopedCurrentDir m_cwd{work()};
  std::shared_ptr<RecordingApp> m_app = std::make_shared<RecordingApp>();
};

TEST_F(SettingsCommands, WithoutAFileNothingIsCreated) {
  // Saves and reads alike fail here, but the game path read reports a different text from the
  // other three commands.
  EXPECT_EQ(m_app->call("save_game_path_to_config", {{"path", "/g"}}).error_text(),
            "Config file not found");
  EXPECT_EQ(m_app->call("save_language_to_config", {{"language", "EUR"}}).error_text(),
            "Config file not found");
  EXPECT_EQ(m_app->call("get_game_path_from_config").error_text(), "kelvora_config.ini is missing");
  EXPECT_EQ(m_app->call("get_language_from_config").error_text(), "Config file not found");
  // A failed save must not create the file in either folder the lookup searches.
  EXPECT_FALSE(fs::exists(work() / kConfigFileName));
  EXPECT_FALSE(fs::exists(parent() / kConfigFileName));
}

TEST_F(SettingsCommands, SavesAndReadsBothSettings) {
  auto file = write_config("[game]\r\npath=/old\r\nlang=EUR\r\n", work());
  EXPECT_TRUE(m_app->call("save_game_path_to_config", {{"path", "C:\\Games\\Kelvora"}}).resolved());
  EXPECT_TRUE(m_app->call("save_language_to_config", {{"language", "GER"}}).resolved());
  // The rewritten file keeps CRLF line ends, and each backslash of the saved path is doubled on
  // disk; the read on the next lines undoes this and returns C:\Games\Kelvora with single
  // backslashes.
  EXPECT_EQ(read_file(file), "[game]\r\npath=C:\\\\Games\\\\Kelvora\r\nlang=GER\r\n");

  auto path = m_app->call("get_game_path_from_config");
  EXPECT_TRUE(path.resolved());
  EXPECT_EQ(path.value, "C:\\Games\\Kelvora");
  EXPECT_EQ(m_app->call("get_language_from_config").value, "GER");

  // load_game_config reads the same file without going through the commands and must agree with
  // what they saved.
  auto loaded = load_game_config();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->game_path, fs::path("C:\\Games\\Kelvora"));
  EXPECT_EQ(loaded->language, "GER");
}

TEST_F(SettingsCommands, FileInTheParentIsReadAndSavedThere) {
  // Only the parent holds the file, written with LF ends; the save rewrites it in place with CRLF
  // ends, and an empty path is kept as an empty value.
  auto file = write_config("[game]\npath=/p\nlang=RUS\n", parent());
  EXPECT_EQ(m_app->call("get_language_from_config").value, "RUS");
  EXPECT_TRUE(m_app->call("save_game_path_to_config", {{"path", ""}}).resolved());
  EXPECT_EQ(read_file(file), "[game]\r\npath=\r\nlang=RUS\r\n");
  EXPECT_FALSE(fs::exists(work() / kConfigFileName));
  EXPECT_EQ(m_app->call("get_game_path_from_config").value, "");
}

TEST_F(SettingsCommands, TheCurrentDirectoryWinsOverItsParent) {
  write_config("[game]\npath=/parent\nlang=EUR\n", parent());
  write_config("[game]\npath=/here\nlang=EUR\n", work());
  // Both folders hold a file; the one in the current directory is the one read.
  EXPECT_EQ(m_app->call("get_game_path_from_config").value, "/here");
}

// Each case gives both readers the same error, so reading one setting still fails on a missing or
// wrongly cased section, a wrongly cased key, or the other key being absent. Load errors give
// line:column with lines counted from zero and the column of the comment sign counted from one:
// the ';' in " ; indented" on the first line gives 0:2.
TEST_F(SettingsCommands, MissingSectionOrKeysAreReported) {
  struct Case {
    std::string content;
    std::string path_error, language_error;
  };
  const std::vector<Case> cases = {
      {"[other]\npath=x\nlang=y\n", "Game section not found in config",
       "Game section not found in config"},
      {"[Game]\npath=x\nlang=y\n", "Game section not found in config",
       "Game section not found in config"},
      {"[game]\nPath=x\nlang=y\n", "Game path not found in config",
       "Game path not found in config"},
      {"[game]\npath=x\n", "Game language not found in config",
       "Game language not found in config"},
      {" ; indented\n[game]\npath=x\nlang=y\n",
       "Failed to load config: 0:2 doesn't support inline comment",
       "Failed to load config: 0:2 doesn't support inline comment"},
      {"[game]\npath=\xff\nlang=y\n", "Failed to load config: stream did not contain valid UTF-8",
       "Failed to load config: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file in work(), so no earlier case carries over into the next.
    write_config(c.content, work());
    EXPECT_EQ(m_app->call("get_game_path_from_config").error_text(), c.path_error) << c.content;
    EXPECT_EQ(m_app->call("get_language_from_config").error_text(), c.language_error) << c.content;
  }
}

TEST_F(SettingsCommands, SavingIntoAFileWithoutGameAppendsTheSection) {
  // The file has a comment and another section but no [game]; saving the language appends a blank
  // line and a new [game] section holding only lang, and the comment is lost. The read then fails
  // because path is still absent.
  auto file = write_config("; settings\n[launcher]\ntheme=dark\n", work());
  EXPECT_TRUE(m_app->call("save_language_to_config", {{"language", "FRA"}}).resolved());
  EXPECT_EQ(read_file(file), "[launcher]\r\ntheme=dark\r\n\r\n[game]\r\nlang=FRA\r\n");
  EXPECT_EQ(m_app->call("get_language_from_config").error_text(), "Game path not found in config");
}

TEST_F(SettingsCommands, ASaveDropsCommentsQuotesAndTheMarkButKeepsOtherEntries) {
  // The leading mark bytes, the comment, the spaces around '=', the quotes and the ':' separator
  // are all accepted on reading; the save writes every entry back as key=value, keeps the entry
  // that precedes any section first, and the quoted path reads back with single backslashes.
  auto file = write_config(
      "\xEF\xBB\xBF# written by hand\r\nowner = me\r\n\r\n[game]\r\n"
      "path = \"D:\\\\Kelvora\"\r\nlang = EUR\r\n\r\n[extra]\r\nx: 1\r\n",
      work());
  EXPECT_EQ(m_app->call("get_game_path_from_config").value, "D:\\Kelvora");
  EXPECT_TRUE(m_app->call("save_language_to_config", {{"language", "RUS"}}).resolved());
  EXPECT_EQ(read_file(file),
            "owner=me\r\n\r\n[game]\r\npath=D:\\\\Kelvora\r\nlang=RUS\r\n\r\n[extra]\r\nx=1\r\n");
}

TEST_F(SettingsCommands, FailedSavesLeaveTheFileUntouched) {
  // The indented comment on the third line makes the file unloadable; with two spaces before the
  // ';' it is reported at 2:3.
  const std::string broken = "[game]\n path=x\n  ;indented\n";
  auto file = write_config(broken, work());
  EXPECT_EQ(m_app->call("save_game_path_to_config", {{"path", "/new"}}).error_text(),
            "Failed to load config: 2:3 doesn't support inline comment");
  // Arguments lacking the key, whether an empty object or an array, are rejected with the missing
  // key named, before the file is touched.
  EXPECT_EQ(m_app->call("save_game_path_to_config", Json::object()).error_text(),
            "invalid args `path` for command `save_game_path_to_config`: "
            "command save_game_path_to_config missing required key path");
  EXPECT_EQ(m_app->call("save_language_to_config", Json::array({"EUR"})).error_text(),
            "invalid args `language` for command `save_language_to_config`: "
            "command save_language_to_config missing required key language");
  // None of the three failures may change a single byte of the file.
  EXPECT_EQ(read_file(file), broken);
}

TEST_F(SettingsCommands, AFailedWriteIsReportedAndLeavesTheOldFile) {
  const std::string original = "[game]\npath=/p\nlang=EUR\n";
  auto file = write_config(original, work());
  // No file may grow: every write fails with the system's "File too large".
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit zero = old_limit;
  // Only the soft limit drops to zero; the hard limit stays as it was, which lets the old soft
  // limit be put back afterwards.
  zero.rlim_cur = 0;
  ::setrlimit(RLIMIT_FSIZE, &zero);
  // The limit and the handler are restored right after this one call and before any assertion
  // runs, so nothing else in the process works under them.
  auto settlement = m_app->call("save_language_to_config", {{"language", "GER"}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(settlement.error_text(), "Failed to write config: File too large");
  EXPECT_EQ(read_file(file), original);
  std::size_t entries = 0;
  // Counts every entry in the working folder; only the settings file itself may remain.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work())) ++entries;
  EXPECT_EQ(entries, 1u) << "the half-written copy is removed";
}

TEST(FindConfigPath, LooksHereThenInTheParentThenBesideTheExecutable) {
  TemporaryFolder scratch;
  auto here = scratch.path() / "a" / "b";
  auto executable_dir = scratch.path() / "bin";
  fs::create_directories(here);
  fs::create_directories(executable_dir);
  // With no file in any of the three places, the lookup yields nothing.
  EXPECT_EQ(find_config_path_from(here, executable_dir), std::nullopt);

  auto beside = scratch.write("bin/kelvora_config.ini", "");
  // Each more local file wins over the others: beside the executable, then in the parent of here,
  // then here itself.
  EXPECT_EQ(find_config_path_from(here, executable_dir), beside);
  auto in_parent = scratch.write("a/kelvora_config.ini", "");
  EXPECT_EQ(find_config_path_from(here, executable_dir), in_parent);
  // Whatever its kind: a folder of that name is found too (and then fails to read).
  fs::create_directories(here / kConfigFileName);
  EXPECT_EQ(find_config_path_from(here, executable_dir), here / kConfigFileName);
}

TEST(FindConfigPath, AtARootTheExecutableFolderIsNotTried) {
  TemporaryFolder scratch;
  scratch.write("kelvora_config.ini", "");
  // Without this guard, a file at the root would make the next check fail for a reason unrelated
  // to the executable folder.
  ASSERT_FALSE(fs::exists("/kelvora_config.ini"));
  // Starting at the root, which has no parent, the lookup ends without trying the executable
  // folder, even though the scratch folder holds the file.
  EXPECT_EQ(find_config_path_from("/", scratch.path()), std::nullopt);
}

}  // namespace
