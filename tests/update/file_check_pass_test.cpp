#include "update/file_check_pass.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "game_folder_fixture.h"
#include "update/sha256_stream.h"

namespace {

std::string sha256_of(const std::string& content) {
  Sha256Stream digest;
  digest.update(content);
  return digest.finish_hex();
}

// Calls `arrive` at the `nth` progress event of the pass, from whichever worker emits it.
class ArrivingAtProgress : public Window {
 public:
  ArrivingAtProgress(int nth, std::function<void()> arrive)
      : m_nth(nth), m_arrive(std::move(arrive)) {}
  std::string label() const override { return "main"; }
  Result<void> emit(std::string_view event, const Json&) override {
    if (event == "file_check_progress" && ++m_events == m_nth) m_arrive();
    return ok();
  }

 private:
  const int m_nth;
  std::function<void()> m_arrive;
  std::atomic<int> m_events{0};
};

class FileCheckPassTest : public GameFolderTest {};

// Whenever the cache arrives (before the files are looked up, while they are, or after),
// each entry is decided alike: by the cache where it vouches for the file, by the digest
// where it cannot, as one to download where the file is missing or differs.
TEST_F(FileCheckPassTest, EntriesAreDecidedAlikeWhenTheCacheArrivesBeforeDuringOrAfterTheLookup) {
  constexpr int FILES = 3000;
  const timespec when{1700000000, 123456789};
  const FileTime cached_time{
      std::chrono::seconds(when.tv_sec) +
      std::chrono::duration_cast<FileTime::duration>(std::chrono::nanoseconds(when.tv_nsec))};
  std::vector<FileInfo> files;
  FileCache cache;
  std::vector<std::string> to_update, hashed;
  for (int i = 0; i < FILES; ++i) {
    const auto path = "Data/f" + std::to_string(i);
    const auto content = "content " + std::to_string(i);
    files.push_back(FileInfo{path, sha256_of(content), content.size(), "u"});
    switch (i % 10) {
      case 5:  // missing
        to_update.push_back(path);
        continue;
      case 3:  // changed behind an unchanged time: the cache vouches for it
        write_game_file(path, "CONTENT " + std::to_string(i));
        break;
      case 4:  // changed and not in the cache: hashed, and to update
        write_game_file(path, "CONTENT " + std::to_string(i));
        to_update.push_back(path);
        hashed.push_back(path);
        break;
      default:
        write_game_file(path, content);
    }
    timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, (game() / path).c_str(), times, 0), 0);
    if (i % 10 == 1) {  // touched since: hashed again, the same
      cache.insert_or_assign(path, {files.back().hash, FileTime()});
      hashed.push_back(path);
    } else if (i % 10 == 2) {  // cached with another hash: hashed again, the same
      cache.insert_or_assign(path, {"stale", cached_time});
      hashed.push_back(path);
    } else if (i % 10 != 4) {
      cache.insert_or_assign(path, {files.back().hash, cached_time});
    }
  }
  std::sort(hashed.begin(), hashed.end());

  enum class Arrival { Before, During, After };
  for (auto arrival : {Arrival::Before, Arrival::During, Arrival::After}) {
    SCOPED_TRACE(static_cast<int>(arrival));
    auto document = ServerHashFile::read(hash_file_text(files));
    ASSERT_TRUE(document);
    auto arriving = std::make_shared<ArrivingCache>();
    auto put = [&] { arriving->put(LoadedFileCache{cache, false}); };
    // The tenth of thirty progress events: a third of the entries are looked up by then.
    auto window = std::make_shared<ArrivingAtProgress>(10, [&] {
      if (arrival == Arrival::During) put();
    });
    FileCheckRun run(document->size(), game(), std::chrono::steady_clock::now(), window, arriving);
    FileCheckPass pass(*document, run, nullptr);
    if (arrival == Arrival::Before) put();
    ASSERT_TRUE(pass.look_up());
    if (arrival == Arrival::After) put();
    auto findings = pass.finish();
    ASSERT_TRUE(findings) << findings.error();

    std::vector<std::string> found_to_update, found_hashed;
    for (const auto& entry : findings->to_update) found_to_update.push_back(entry.path);
    for (const auto* update : findings->hashed()) found_hashed.push_back(update->first);
    std::sort(found_to_update.begin(), found_to_update.end());
    std::sort(found_hashed.begin(), found_hashed.end());
    auto expected_to_update = to_update;
    std::sort(expected_to_update.begin(), expected_to_update.end());
    EXPECT_EQ(found_to_update, expected_to_update);
    EXPECT_EQ(found_hashed, hashed);
  }
}

}  // namespace
