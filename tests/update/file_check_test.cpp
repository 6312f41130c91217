/*
 * Runs the whole file check against a local test server that serves the hash file. Each test
 * writes game files, serves entries, calls check(), and then looks at the returned entries to
 * update, the saved cache file and the events emitted to the recording window. The fixture's
 * handler answers /hash-file.json with the body and status last set by serve or serve_text.
 * Together the tests fix which entries count as differing, when a file is hashed and when its size
 * or the cache settles it, and how progress is reported. They also fix how bad documents, error
 * statuses and stalled transfers make the check fail without changing the cache.
 */
#include "update/file_check.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "game_folder_fixture.h"
#include "saved_cache.h"
#include "support/hostile_replies.h"
#include "support/test_server.h"
#include "update/file_cache.h"
#include "update/sha256_stream.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds one hash-file entry in the shape the service sends; its url appears in the answer as
// given.
Json entry(const std::string& path, const std::string& hash, std::uint64_t size) {
  return Json{{"path", path}, {"hash", hash}, {"size", size}, {"url", "http://files/" + path}};
}

std::string sha256_of(const std::string& content) {
  Sha256Stream digest;
  digest.update(content);
  return digest.finish_hex();
}

// Keeps only the paths, in answer order, so tests can compare order directly.
std::vector<std::string> paths_of(const std::vector<FileInfo>& files) {
  std::vector<std::string> paths;
  for (auto& file : files) paths.push_back(file.path);
  return paths;
}

// Sets a file's modification time to the nanosecond.
void set_mtime(const std::filesystem::path& path, timespec when) {
  // utimensat takes the access time and then the modification time; both are set, so the
  // modification time the cache records is exact to the nanosecond.
  timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class FileCheck : public GameFolderTest {
 protected:
  FileCheck() {
    // The handler reads body and status under m_mutex because serve can change them on the test
    // thread while the server thread answers.
    m_server.get("/hash-file.json", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(m_mutex);
      response.status = m_status;
      response.set_content(m_body, "application/json");
    });
    m_server.start();
  }

  void serve(const Json& document, int status = 200) { serve_text(document.dump(), status); }
  void serve_text(std::string body, int status = 200) {
    std::lock_guard lock(m_mutex);
    m_body = std::move(body);
    m_status = status;
  }
  void serve_files(const std::vector<Json>& entries) { serve(Json{{"files", entries}}); }

  // Each call fetches the hash file afresh and reads and writes the cache at cache_file(), a file
  // under root.
  Result<std::vector<FileInfo>> check() {
    return run(
        run_file_check(m_window, FileCheckSources{m_server.url("/hash-file.json"), cache_file()}));
  }
  std::filesystem::path cache_file() const { return root() / "file_cache.json"; }
  // A load failure is recorded as a test failure and yields an empty cache, so the caller can go
  // on.
  FileCache saved_cache() const {
    auto cache = load_file_cache(cache_file());
    EXPECT_TRUE(cache) << cache.error();
    return cache ? *cache : FileCache{};
  }

  test::TestServer m_server;

 private:
  std::mutex m_mutex;
  // Until a test serves something, the answer is an empty object with status 200.
  std::string m_body = "{}";
  int m_status = 200;
};

TEST_F(FileCheck, AnswersTheDifferingEntriesInOrderAndRemembersWhatItHashed) {
  const std::string same = "same content", local = "local content", server = "other content";
  write_game_file("Data/same.pak", same);
  write_game_file("Data/size.pak", "short");
  write_game_file("Data/content.pak", local);
  write_game_file("Data/upper.pak", same);
  std::string upper = sha256_of(same);
  // The digest differs only in letter case, yet upper.pak is still answered as differing, so
  // digests are compared as exact text.
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // The three paths that point outside the game folder are left out of the answer but still count
  // toward total_files, which is 8.
  serve_files({
      entry("Data/same.pak", sha256_of(same), same.size()),
      entry("Data/size.pak", sha256_of("longer content"), 14),
      entry("../outside.pak", "x", 1),
      entry("/etc/hostname", "x", 1),
      entry("C:\\Windows\\win.ini", "x", 1),
      entry("Data/content.pak", sha256_of(server), server.size()),
      entry("Data/missing.pak", "x", 3),
      entry("Data/upper.pak", upper, same.size()),
  });

  auto files = check();
  ASSERT_TRUE(files) << files.error();
  // The answer keeps the document's order: a size mismatch, a content mismatch, a missing file and
  // a case-differing digest.
  EXPECT_EQ(paths_of(*files), (std::vector<std::string>{"Data/size.pak", "Data/content.pak",
                                                        "Data/missing.pak", "Data/upper.pak"}));
  // The service's record, not the local file's.
  EXPECT_EQ((*files)[1], (FileInfo{"Data/content.pak", sha256_of(server), server.size(),
                                   "http://files/Data/content.pak"}));

  // Only files whose size agreed were hashed; the cache keeps the local digest.
  auto cache = saved_cache();
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.at("Data/same.pak").hash, sha256_of(same));
  EXPECT_EQ(cache.at("Data/content.pak").hash, sha256_of(local));
  EXPECT_EQ(cache.at("Data/upper.pak").hash, sha256_of(same));

  auto completed = m_window->log().events("file_check_completed");
  ASSERT_EQ(completed.size(), 1u);
  auto& payload = completed[0].payload;
  EXPECT_EQ(payload.at("total_files"), 8);
  EXPECT_EQ(payload.at("files_to_update"), 4);
  // total_size sums the service's sizes of the four answered entries: 14 + 13 + 3 + 12 = 42.
  EXPECT_EQ(payload.at("total_size"), 14 + server.size() + 3 + same.size());
  std::vector<std::string> keys;
  for (auto& [key, value] : payload.items()) keys.push_back(key);
  // The completed payload's keys must come in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"total_files", "files_to_update", "total_size",
                                            "total_time_seconds", "average_time_per_file_ms"}));
  // The average is a floating-point number even when it comes out whole.
  EXPECT_TRUE(payload.at("average_time_per_file_ms").is_number_float());
}

// Large files are read before the small ones, and alone; the answer and the cache must not
// show it.
TEST_F(FileCheck, LargeFilesReadFirstKeepTheAnswersOrder) {
  constexpr std::size_t LARGE = 1 << 20;
  auto path_of = [](int i) {
    // Every 37th index from 5 is a large file of 1 MiB plus i bytes; the others are small, at i %
    // 50 bytes, and some are empty.
    return "Data/" + std::string(i % 37 == 5 ? "large" : "small") + std::to_string(i);
  };
  auto content_of = [](int i) {
    return std::string(i % 37 == 5 ? LARGE + i : i % 50, static_cast<char>('a' + i % 26));
  };
  std::vector<Json> entries;
  for (int i = 0; i < 400; ++i) {
    write_game_file(path_of(i), content_of(i));
    // Every third entry is served with the hash of its content plus a !, but with the local size,
    // so only hashing can reveal the difference.
    auto served = i % 3 == 0 ? content_of(i) + "!" : content_of(i);
    entries.push_back(entry(path_of(i), sha256_of(served), content_of(i).size()));
  }
  // Lists, in index order, every third entry plus the touched index; -1 adds none.
  auto differing = [&](int touched) {
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i) {
      if (i % 3 == 0 || i == touched) paths.push_back(path_of(i));
    }
    return paths;
  };
  serve_files(entries);
  auto files = check();
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(paths_of(*files), differing(-1));
  auto cache = saved_cache();
  EXPECT_EQ(cache.size(), 400u);
  // 42 % 37 == 5, so large42 is a large file, and its cached digest is that of the local content.
  EXPECT_EQ(cache.at("Data/large42").hash, sha256_of(content_of(42)));

  // Touched and changed at the same size, with the cache holding the service's hash: hashed
  // again.
  std::string changed(content_of(79).size(), 'z');
  // 79 % 37 == 5, so large79 is large; the z's keep its size, and setting a time other than the
  // cached one forces a new hash.
  set_mtime(write_game_file("Data/large79", changed), {1700000000, 0});
  files = check();
  ASSERT_TRUE(files);
  // Only large79 joins the every-third set, and its cache entry now holds the digest of the
  // changed content.
  EXPECT_EQ(paths_of(*files), differing(79));
  EXPECT_EQ(saved_cache().at("Data/large79").hash, sha256_of(changed));
}

// Once with a small cache, which is loaded by the time the files are looked up and decides
// them in the same pass, and once with a large one, still loading then.
TEST_F(FileCheck, TheCacheSettlesUnchangedFilesAndTouchedFilesAreHashedAgain) {
  for (int padding : {0, 5000}) {
    SCOPED_TRACE(padding);
    const std::string content = "game data";
    auto file = write_game_file("Data/a.pak", content);
    set_mtime(file, {1700000000, 123456789});
    serve_files({entry("Data/a.pak", sha256_of(content), content.size())});
    // The padding entries and Gone/old.pak have no game file; they must pass through the run
    // untouched, so the cache only gains Data/a.pak.
    FileCache previous = numbered_cache(padding, [](int) { return FileTime(); });
    previous.insert_or_assign("Gone/old.pak",
                              CachedFileInfo{"kept", FileTime(std::chrono::seconds(5))});
    ASSERT_TRUE(save_file_cache(previous, cache_file()));

    ASSERT_TRUE(check());
    auto cache = saved_cache();
    EXPECT_EQ(cache.size(), previous.size() + 1);
    EXPECT_EQ(cache.at("Gone/old.pak").hash, "kept");
    // The recorded time is the file's own modification time, exact to the nanosecond.
    EXPECT_EQ(cache.at("Data/a.pak").last_modified.time_since_epoch(),
              std::chrono::seconds(1700000000) + std::chrono::nanoseconds(123456789));

    // Changed content behind an unchanged time: the cache vouches for it, nothing is read.
    write_game_file("Data/a.pak", "GAME DATA");
    set_mtime(file, {1700000000, 123456789});
    auto files = check();
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());

    // Touched without a change: hashed again, equal, and the entry takes the new time.
    write_game_file("Data/a.pak", content);
    set_mtime(file, {1700000100, 5});
    files = check();
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
    EXPECT_EQ(saved_cache().at("Data/a.pak").last_modified.time_since_epoch(),
              std::chrono::seconds(1700000100) + std::chrono::nanoseconds(5));
    EXPECT_EQ(saved_cache().at("Gone/old.pak").hash, "kept");
  }
}

TEST_F(FileCheck, ACacheThatARunLeavesAsItWasIsNotWrittenAgain) {
  write_game_file("Data/a.pak", "a");
  serve_files({entry("Data/a.pak", sha256_of("a"), 1)});
  ASSERT_TRUE(check());
  auto written = read_file(cache_file());
  // The inode is kept so that the second run can be shown not to have replaced the file.
  struct stat before;
  ASSERT_EQ(::stat(cache_file().c_str(), &before), 0);

  ASSERT_TRUE(check());  // settled by the cache: nothing to write
  struct stat after;
  ASSERT_EQ(::stat(cache_file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(cache_file()), written);

  // The same entries written otherwise are written again, in the form saving gives them.
  auto spaced = written;
  // A space after the opening brace keeps the same entries but makes the text no longer as saved,
  // so the run must rewrite it.
  spaced.insert(1, " ");
  TemporaryFolder::write_to(cache_file(), spaced);
  ASSERT_TRUE(check());
  EXPECT_EQ(read_file(cache_file()), written);
  // Nothing is left beside it.
  for (auto& item : std::filesystem::directory_iterator(cache_file().parent_path())) {
    // rfind at position 0 matches only at the start, so this flags any name that begins with
    // .file_cache.json.
    EXPECT_NE(item.path().filename().string().rfind(".file_cache.json", 0), 0u) << item.path();
  }
}

TEST_F(FileCheck, ABrokenCacheFileIsReplacedByThisRunsEntries) {
  write_game_file("Data/a.pak", "a");
  serve_files({entry("Data/a.pak", sha256_of("a"), 1)});
  // None of these texts stops the check; the saved cache ends up holding only this run's one
  // entry.
  for (const char* broken : {"{\"x\":{\"hash\":\"h\"", "[1,2]", "\x00\x01garbage"}) {
    TemporaryFolder::write_to(cache_file(), broken);
    ASSERT_TRUE(check());
    auto cache = saved_cache();
    ASSERT_EQ(cache.size(), 1u) << broken;
    EXPECT_EQ(cache.at("Data/a.pak").hash, sha256_of("a"));
  }
}

TEST_F(FileCheck, ProgressIsReportedEveryHundredthEntryAndForTheLast) {
  // With 0 entries no progress event comes; 100 gives one at 100; 250 gives 100, 200 and a last
  // one at 250.
  for (std::size_t count : {0u, 100u, 250u}) {
    m_window = std::make_shared<RecordingWindow>();
    std::vector<Json> entries;
    for (std::size_t i = 0; i < count; ++i) {
      // No game file exists for these paths, so every entry is one to update.
      entries.push_back(entry("Data/f" + std::to_string(i), "", 1));
    }
    serve_files(entries);
    auto files = check();
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(files->size(), count);

    std::vector<std::uint64_t> counts;
    for (auto& event : m_window->log().events("file_check_progress")) {
      auto& payload = event.payload;
      counts.push_back(payload.at("current_count"));
      EXPECT_EQ(payload.at("total_files"), count);
      // progress is a percentage of count: 200 of 250 gives 80.
      EXPECT_DOUBLE_EQ(payload.at("progress").get<double>(),
                       payload.at("current_count").get<double>() / count * 100);
      EXPECT_LT(payload.at("files_to_update").get<std::uint64_t>(), count);
      // current_file must be the payload's first key.
      EXPECT_EQ(payload.begin().key(), "current_file");
      EXPECT_TRUE(payload.at("elapsed_time").is_number_float());
    }
    // Events can come from several workers in any order, so the counts are sorted before the
    // comparison.
    std::sort(counts.begin(), counts.end());
    std::vector<std::uint64_t> expected;
    if (count == 100) expected = {100};
    if (count == 250) expected = {100, 200, 250};
    EXPECT_EQ(counts, expected) << count;

    auto completed = m_window->log().events("file_check_completed");
    ASSERT_EQ(completed.size(), 1u);
    if (count == 0) {
      EXPECT_EQ(completed[0].payload.at("files_to_update"), 0);
      // With no entries there is no average, and the field is null.
      EXPECT_TRUE(completed[0].payload.at("average_time_per_file_ms").is_null());
      // The cache file is still written when there is nothing to check.
      EXPECT_TRUE(std::filesystem::exists(cache_file()));
    }
  }
}

TEST_F(FileCheck, EntriesAreReadLeniently) {
  write_game_file("Data/empty", "");
  write_game_file("Data/nonempty", "x");
  // Nothing here is refused: an unknown top-level member, a missing size (taken as 0), a negative,
  // string or fractional size, and a bare 7, which becomes an empty entry naming the game folder
  // itself.
  serve(Json::parse(R"({"extra":1,"files":[
      {"path":"Data/empty","hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"path":"Data/nonempty","hash":"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881","size":-1},
      7,
      {"path":"Data","size":"4096"},
      {"path":"Data/nonempty","size":1.5}]})"));
  auto files = check();
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 4u);
  EXPECT_EQ((*files)[0],
            (FileInfo{"Data/nonempty",
                      "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881", 0, ""}));
  EXPECT_EQ((*files)[1], FileInfo{});  // the game folder itself
  EXPECT_EQ((*files)[2].path, "Data");
  EXPECT_EQ((*files)[3].path, "Data/nonempty");
  // The empty file was hashed and found equal; the others were settled by their size.
  auto cache = saved_cache();
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.count("Data/empty"));
}

TEST_F(FileCheck, AMissingGameFolderMakesEveryEntryOneToUpdate) {
  // Settings point at a folder that does not exist: nothing is created, every entry is to update,
  // and the cache is saved empty.
  write_settings((root() / "nowhere").string());
  serve_files({entry("a/b", "h", 1), entry("c/d", "h", 0)});
  auto files = check();
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(root() / "nowhere"));
  EXPECT_TRUE(saved_cache().empty());
}

TEST_F(FileCheck, FoldersAndPipesAreToUpdateWithoutWaitingOnThePipe) {
  write_game_file("Data/a.pak", "a");
  ASSERT_EQ(::mkfifo((game() / "Data/pipe").c_str(), 0600), 0);
  struct stat folder;
  ASSERT_EQ(::stat((game() / "Data").c_str(), &folder), 0);
  // Data is served with the folder's real st_size, so size alone cannot settle it; it is still to
  // update because it is a folder.
  serve_files({entry("Data/pipe", "h", 5),
               entry("Data", "h", static_cast<std::uint64_t>(folder.st_size)),
               entry("Data/a.pak", sha256_of("a"), 1)});
  auto files = check();
  ASSERT_TRUE(files) << files.error();
  // The order follows the document; a.pak is the only entry hashed, and the only one cached.
  EXPECT_EQ(paths_of(*files), (std::vector<std::string>{"Data/pipe", "Data"}));
  auto cache = saved_cache();
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.count("Data/a.pak"));
}

// A pipe without a writer holds an opening for reading forever, and a device such as
// /dev/zero reads without end: neither is read, whether the cache knows its path or not.
TEST_F(FileCheck, PipesAndDevicesAreToUpdateWithoutBeingRead) {
  write_game_file("Data/a.pak", "a");
  ASSERT_EQ(::mkfifo((game() / "Data/pipe").c_str(), 0600), 0);
  // The symlink leads to /dev/zero, which reads without end, so its served size of 0 must not lead
  // to reading it.
  std::filesystem::create_symlink("/dev/zero", game() / "Data/zero");
  const std::string empty = sha256_of("");
  // Both are served with the digest of empty content and size 0, so size or cache alone would call
  // them equal.
  serve_files({entry("Data/pipe", empty, 0), entry("Data/zero", empty, 0),
               entry("Data/a.pak", sha256_of("a"), 1)});
  // In the second pass the cache vouches for both paths with that digest, and they must still be
  // answered as to update.
  for (bool cached : {false, true}) {
    FileCache cache;
    if (cached) {
      for (const char* path : {"Data/pipe", "Data/zero"}) {
        cache.insert_or_assign(path, CachedFileInfo{empty, FileTime(std::chrono::seconds(1))});
      }
    }
    ASSERT_TRUE(save_file_cache(cache, cache_file()));
    auto files = check();
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(paths_of(*files), (std::vector<std::string>{"Data/pipe", "Data/zero"}));
    // Nothing was hashed for them: the cache holds what it held.
    auto saved = saved_cache();
    EXPECT_EQ(saved.size(), cache.size() + 1);
    EXPECT_EQ(saved.count("Data/a.pak"), 1u);
    for (auto& [path, before] : cache) {
      // Their cached times are unchanged, which shows that no hash was taken for them.
      EXPECT_EQ(saved.at(path).last_modified, before.last_modified) << path;
    }
  }
}

TEST_F(FileCheck, ADocumentOfAnotherShapeIsRefused) {
  // Each body parses as JSON, but none holds a files array.
  for (const char* body : {"[]", "{}", R"({"files":{}})", R"({"files":null})", "7"}) {
    serve_text(body);
    auto files = check();
    ASSERT_FALSE(files) << body;
    EXPECT_EQ(files.error(), "Invalid server hash file format") << body;
  }
  // The refusal comes before any event is emitted or any cache file is written.
  EXPECT_TRUE(m_window->log().events().empty());
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(FileCheck, AnErrorStatusWithAJsonBodyIsUsedAndAnErrorPageIsRefused) {
  write_game_file("Data/a.pak", "a");
  serve_files({entry("Data/a.pak", "h", 1)});
  // A 500 status with a JSON body still yields the entries; the body alone decides.
  serve(Json{{"files", {entry("Data/a.pak", "h", 1)}}}, 500);
  auto files = check();
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), 1u);

  serve_text("<html><body>Not Found</body></html>", 404);
  files = check();
  ASSERT_FALSE(files);
  // An HTML body fails to decode as JSON, whatever the status.
  EXPECT_THAT(files.error(), StartsWith("error decoding response body"));
}

TEST_F(FileCheck, TheRequestFailsBeforeTheSettingsAreRead) {
  std::filesystem::remove(root() / "kelvora_config.ini");
  // The config file is already gone, yet the error names the host, so the fetch happens and fails
  // before the settings are read.
  auto unreachable = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/hash-file.json";
  auto files = run(run_file_check(m_window, FileCheckSources{unreachable, cache_file()}));
  ASSERT_FALSE(files);
  EXPECT_THAT(files.error(), HasSubstr("127.0.0.1"));

  files = check();
  ASSERT_FALSE(files);
  // With the server reachable, the missing config is reported, and no cache file is made.
  EXPECT_EQ(files.error(), "Config file not found");
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

TEST_F(FileCheck, AnEndlessOrSilentHashFileEndsTheCheckAndLeavesTheCacheAsItWas) {
  using namespace std::chrono_literals;
  // The default stall limit is 30 seconds.
  EXPECT_EQ(FileCheckSources{}.stall_limit, 30s);

  write_game_file("Data/a.pak", "a");
  serve_files({entry("Data/a.pak", sha256_of("a"), 1)});
  ASSERT_TRUE(check());
  const std::string cache_before = read_file(cache_file());

  test::TestServer hostile;
  hostile.get("/endless.json", [](const httplib::Request&, httplib::Response& response) {
    test::reply_without_end(response);
  });
  test::HeadThenSilence head_then_silence;
  hostile.get("/silent.json", [&](const httplib::Request&, httplib::Response& response) {
    head_then_silence.reply(response);
  });
  hostile.start();
  // accepts_only takes the connection but never answers, so the stall is reported while sending
  // the request.
  test::SilentServer accepts_only;
  // The endless body gets a stall limit that a busy machine's pause between two pieces
  // never reaches: it is to end at the size limit.
  struct Case {
    std::string url, error;
    std::chrono::milliseconds stall_limit;
  } cases[] = {
      {hostile.url("/endless.json"),
       "error reading response body for url (" + hostile.url("/endless.json") +
           "): the body exceeds the limit of 256 MiB",
       10s},
      {hostile.url("/silent.json"),
       "error reading response body for url (" + hostile.url("/silent.json") +
           "): nothing received for 200 ms",
       200ms},
      {accepts_only.url("/hash-file.json"),
       "error sending request for url (" + accepts_only.url("/hash-file.json") +
           "): nothing received for 200 ms",
       200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto files =
        run(run_file_check(m_window, FileCheckSources{c.url, cache_file(), c.stall_limit}));
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), c.error);
    // Each failure leaves the cache file exactly as the earlier successful run saved it.
    EXPECT_EQ(read_file(cache_file()), cache_before);
  }
}

TEST_F(FileCheck, PrintsItsProgressLines) {
  write_game_file("Data/a.pak", "a");
  serve_files({entry("Data/a.pak", "h", 5), entry("../x", "h", 5)});
  // Emitting fails; the failure is only printed, and the check still succeeds.
  m_window->fail_emits_with("no window");
  ::testing::internal::CaptureStdout();
  auto files = check();
  auto printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(files);
  // The parsed count of 2 includes ../x, which is dropped later; the final count of 1 is a.pak
  // alone, whose size differs.
  EXPECT_EQ(printed,
            "Starting get_files_to_update\n"
            "Local game path: " +
                game().string() +
                "\n"
                "Attempting to read server hash file\n"
                "Server hash file parsed, 2 files found\n"
                "Starting file comparison\n"
                "Error emitting file_check_progress event: no window\n"
                "File comparison completed. Files to update: 1\n");
}

}  // namespace
