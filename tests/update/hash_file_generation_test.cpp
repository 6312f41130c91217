/*
 * Tests generate_hash_file, which walks the game folder named in the settings and hashes the
 * regular files below it that are not excluded. It writes hash-file.json into that folder and
 * returns a summary. A hash_file_progress event goes through the window for each hashed file. The
 * cases cover the exclusion list, symbolic links, pipes and devices, and failures such as a
 * missing folder, a failing emit, an unreadable file or subfolder, and missing settings. A failed
 * run must leave an earlier hash file untouched. The last test checks is_excluded_path's byte-wise
 * prefix comparison against EXCLUDED_PATHS.
 */
#include "update/hash_file_generation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "game_folder_fixture.h"
#include "settings/service_config.h"

namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

std::string sha256sum_of(const std::filesystem::path& path) {
  return command_output("sha256sum '" + path.string() + "'").substr(0, 64);
}

// Keyed by path, so tests compare sorted path lists regardless of file order in the document.
std::map<std::string, Json> records_by_path(const std::filesystem::path& hash_file) {
  auto document = Json::parse(read_file(hash_file));
  std::map<std::string, Json> records;
  for (auto& record : document.at("files")) records[record.at("path")] = record;
  return records;
}

class HashFileGeneration : public GameFolderTest {
 protected:
  // Blocks until the task finishes on the shell runtime.
  Result<std::string> generate() { return run(generate_hash_file(m_window)); }
  std::filesystem::path hash_file() const { return game() / "hash-file.json"; }
};

TEST_F(HashFileGeneration, ListsEveryFileBelowTheGameFolderButTheExcludedOnes) {
  // "kvgame/logs" and "KVUI.in" are listed because exclusions are matched case-sensitively and by
  // exact prefix.
  const std::string listed[] = {
      "Binaries/Kelvora.exe",    "Binaries/sub/x.dll", "KVGame/Config/KVUI.in",
      "kvgame/logs/lower.log",   "Data/a b.pak",       "KVGame/CookedPC/big.upk",
      "KVGame/Config/Other.ini",
  };
  // Files directly in the game folder are not listed. "KVGame/LogsOld" and "$PatchData" fall under
  // shorter excluded prefixes.
  const std::string excluded[] = {
      "top.txt",
      "Launcher.exe",
      "KVGame/Logs/a.log",
      "KVGame/LogsOld/b.log",
      "Binaries/cookies.dat",
      "$PatchData/x",
      "KVGame/Config/KVUI.ini",
      "version.ini",
  };
  for (auto& path : listed) write_game_file(path, "content of " + path);
  // Overwrites the earlier content with 3 MiB, so at least one file spans many reads.
  write_game_file("KVGame/CookedPC/big.upk", std::string(3 << 20, 'k'));
  for (auto& path : excluded) write_game_file(path, "local " + path);
  // The earlier hash file sits at the top, so it is neither listed nor hashed.
  write_game_file("hash-file.json", "old");

  auto summary = generate();
  ASSERT_TRUE(summary) << summary.error();
  std::uint64_t total_size = 0;
  // The expected total comes from the sizes on disk, not from the written text.
  for (auto& path : listed) total_size += std::filesystem::file_size(game() / path);
  EXPECT_THAT(*summary, MatchesRegex("Hash file generated successfully\\. Processed 7 files with "
                                     "a total size of " +
                                     std::to_string(total_size) + " bytes in [0-9.]+(s|ms|µs)"));

  auto text = read_file(hash_file());
  // The first space or newline is the one inside "a b.pak", so the writer adds no whitespace of
  // its own.
  EXPECT_EQ(text.find_first_of(" \n"), text.find("a b.pak") + 1) << "compact, one blank";
  auto records = records_by_path(hash_file());
  ASSERT_EQ(records.size(), 7u);
  auto server = get_config_value("FILE_SERVER_URL");
  ASSERT_TRUE(server);
  for (auto& path : listed) {
    ASSERT_TRUE(records.count(path)) << path;
    auto& record = records[path];
    EXPECT_EQ(record.at("hash"), sha256sum_of(game() / path)) << path;
    EXPECT_EQ(record.at("size"), std::filesystem::file_size(game() / path)) << path;
    // The URL is the configured server, then "/files/", then the relative path with nothing
    // escaped.
    EXPECT_EQ(record.at("url"), *server + "/files/" + path) << path;
    EXPECT_EQ(record.begin().key(), "path");
  }

  // Exactly one event per listed file. Their order is not relied on, so the counts are sorted
  // before comparing.
  auto events = m_window->log().events("hash_file_progress");
  ASSERT_EQ(events.size(), 7u);
  std::vector<std::uint64_t> counts;
  for (auto& event : events) {
    auto& payload = event.payload;
    std::vector<std::string> keys;
    for (auto& [key, value] : payload.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"current_file", "progress", "processed_files",
                                              "total_files", "total_size"}));
    EXPECT_EQ(payload.at("total_files"), 7);
    counts.push_back(payload.at("processed_files"));
    // progress = processed / total * 100, so 3 of 7 gives about 42.857.
    EXPECT_DOUBLE_EQ(payload.at("progress").get<double>(),
                     payload.at("processed_files").get<double>() / 7 * 100);
  }
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(HashFileGeneration, FilesOnlyAtTheTopGiveAnEmptyListAndASecondRunOverwrites) {
  write_game_file("Launcher.exe", "x");
  write_game_file("readme.txt", "y");
  // The second run must replace the first file with the same empty document.
  for (int run_number = 0; run_number < 2; ++run_number) {
    auto summary = generate();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_THAT(*summary, StartsWith("Hash file generated successfully. Processed 0 files with a "
                                     "total size of 0 bytes in "));
    EXPECT_EQ(read_file(hash_file()), R"({"files":[]})");
  }
  // With nothing hashed, no event is sent at all.
  EXPECT_TRUE(m_window->log().events().empty());
}

TEST_F(HashFileGeneration, LinksBelowTheGameFolderAreNotFollowedButLinkedFilesAreHashed) {
  write_game_file("Data/real.pak", "real");
  write_game_file("Outside/target.bin", "outside");
  // A link to a file is hashed under the link's own path.
  std::filesystem::create_symlink(game() / "Data/real.pak", game() / "Data/link.pak");
  // A link back to its own parent, a link leading above the game folder and a broken link must all
  // be skipped without looping or failing.
  std::filesystem::create_directory_symlink(game() / "Data", game() / "Data/loop");
  std::filesystem::create_directory_symlink(root(), game() / "Up");
  std::filesystem::create_symlink(game() / "missing", game() / "Data/broken");

  auto summary = generate();
  ASSERT_TRUE(summary) << summary.error();
  auto records = records_by_path(hash_file());
  std::vector<std::string> paths;
  for (auto& [path, record] : records) paths.push_back(path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"Data/link.pak", "Data/real.pak", "Outside/target.bin"}));
  EXPECT_EQ(records["Data/link.pak"].at("hash"), records["Data/real.pak"].at("hash"));

  // Counted: two plain files; hashed: three, so the last event passes 100 %.
  auto events = m_window->log().events("hash_file_progress");
  ASSERT_EQ(events.size(), 3u);
  double highest = 0;
  for (auto& event : events) {
    EXPECT_EQ(event.payload.at("total_files"), 2);
    highest = std::max(highest, event.payload.at("progress").get<double>());
  }
  // The third event gives 3 / 2 * 100 = 150.
  EXPECT_DOUBLE_EQ(highest, 150.0);
}

// A pipe without a writer would hold an opening for reading forever, and /dev/zero reads
// without end: like folders, they are left out.
TEST_F(HashFileGeneration, PipesAndDevicesAreLeftOut) {
  write_game_file("Data/a.pak", "a");
  ASSERT_EQ(::mkfifo((game() / "Data/pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", game() / "Data/zero");
  auto summary = generate();
  ASSERT_TRUE(summary) << summary.error();
  auto records = records_by_path(hash_file());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.count("Data/a.pak"), 1u);
}

TEST_F(HashFileGeneration, NothingCountedButSomethingHashedWritesProgressAsNull) {
  // Excluded because it sits at the top, so the count of files is zero.
  write_game_file("real.pak", "top level, excluded");
  std::filesystem::create_directory(game() / "Data");
  std::filesystem::create_symlink(game() / "real.pak", game() / "Data/link.pak");
  ASSERT_TRUE(generate());
  auto events = m_window->log().events("hash_file_progress");
  ASSERT_EQ(events.size(), 1u);
  // With a total of zero, progress would divide by zero, so it is written as null instead.
  EXPECT_TRUE(events[0].payload.at("progress").is_null());
}

TEST_F(HashFileGeneration, AMissingGameFolderFailsWithTheWalkersText) {
  // The settings now point to a folder that does not exist, and the run must not create it.
  write_settings((root() / "no-such-folder").string());
  auto summary = generate();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "IO error for operation on " + (root() / "no-such-folder").string() +
                                 ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(root() / "no-such-folder"));
}

TEST_F(HashFileGeneration, AFailedRunLeavesTheOldHashFile) {
  write_game_file("hash-file.json", "previous");
  write_game_file("Data/a.pak", "a");

  // The failing emit's text becomes the run's error.
  m_window->fail_emits_with("window is gone");
  auto summary = generate();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "window is gone");
  EXPECT_EQ(read_file(hash_file()), "previous");

  // A linked file that cannot be read fails the run with the system's text.
  m_window->fail_emits_with(std::nullopt);
  // Reading this file from its start fails, which stops the run after the walk has already found
  // the file.
  std::filesystem::create_symlink("/proc/self/mem", game() / "Data/unreadable");
  summary = generate();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "Input/output error");
  EXPECT_EQ(read_file(hash_file()), "previous");
  // Nothing else was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(game()), {}), 2);
}

TEST_F(HashFileGeneration, AnUnreadableSubfolderFailsTheRun) {
  // Root ignores permission bits, so the folder would not be unreadable.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  write_game_file("Data/a.pak", "a");
  write_game_file("Locked/b.pak", "b");
  std::filesystem::permissions(game() / "Locked", std::filesystem::perms::none);
  auto summary = generate();
  // Permissions are restored before any assertion can end the test, so the temporary folder can
  // still be removed.
  std::filesystem::permissions(game() / "Locked", std::filesystem::perms::owner_all);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(),
            "IO error for operation on " + (game() / "Locked").string() + ": Permission denied");
  EXPECT_FALSE(std::filesystem::exists(hash_file()));
}

TEST_F(HashFileGeneration, SettingsErrorsAreTheAnswer) {
  // Removing the settings file makes the settings read fail before any walk.
  std::filesystem::remove(root() / "kelvora_config.ini");
  auto summary = generate();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "Config file not found");
}

// Prefixes are joined to the game path and compared as raw bytes. "/g" itself matches, and
// "$Patch" matches "$PatchNotes", so matches need not end at a path separator. "Sub/Launcher.exe"
// shows that prefixes are anchored at the game folder.
TEST(IsExcludedPath, ComparesPrefixesByteForByte) {
  ExclusionSet excluded;
  for (auto prefix : EXCLUDED_PATHS) excluded.emplace(prefix);
  const std::filesystem::path game = "/g";
  const std::pair<const char*, bool> cases[] = {
      {"/g", true},
      {"/g/Kelvora.exe", true},
      {"/g/KVGame/Logs/x.log", true},
      {"/g/KVGame/LogsOld/x.log", true},
      {"/g/KVGame/logs/x.log", false},
      {"/g/kvgame/Logs/x.log", false},
      {"/g/$Patch/x", true},
      {"/g/$PatchNotes/x", true},
      {"/g/Binaries/cookies.dat", true},
      {"/g/Binaries/cookies.dat2", true},
      {"/g/Binaries/Cookies.dat", false},
      {"/g/Binaries/x.dll", false},
      {"/g/KVGame/Config/KVUI.ini", true},
      {"/g/KVGame/Config/Other.ini", false},
      {"/g/Sub/Launcher.exe", false},
  };
  for (auto& [path, expected] : cases) {
    EXPECT_EQ(is_excluded_path(path, game, excluded), expected) << path;
  }
  // Pins the list's length, so adding or removing a prefix requires updating these cases.
  EXPECT_EQ(EXCLUDED_PATHS.size(), 20u);
}

}  // namespace
