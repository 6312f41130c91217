/*
 * Tests FileCacheStream. Batches of cache updates reach it through add, from several threads and
 * in any order. On finish it writes the given cache merged with those updates into one file.
 * finish takes the base cache, a callable that returns every update in its true order, and a flag
 * saying whether the existing file is already in saved form. Each test checks that the file equals
 * the map that insert_or_assign would build in that order, that nothing else is left in the
 * folder, and that a failure keeps the old file's text.
 */
#include "update/file_cache_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "saved_cache.h"
#include "temporary_folder.h"

namespace {

using Numbered = std::pair<std::size_t, CacheUpdate>;

// Counts whole seconds from the clock's epoch; a negative count gives a time before it, which the
// failure cases need.
FileTime time_at(std::int64_t seconds) {
  return FileTime(std::chrono::seconds(seconds));
}

// The pointers address part's own elements, so part must stay alive and unresized for as long as
// they are used.
std::vector<const CacheUpdate*> updates_of(const std::vector<Numbered>& part) {
  std::vector<const CacheUpdate*> updates;
  for (auto& numbered : part) updates.push_back(&numbered.second);
  return updates;
}

// New entries come from many threads in any order, some replacing the cache's members; the file
// must read back as the merged map, and as saved.
TEST(FileCacheStream, PartsInAnyOrderSaveTheMergedMap) {
  TemporaryFolder folder;
  auto file = folder.path() / "file_cache.json";
  // expected starts as a copy of cache and takes each new entry below in index order, which is the
  // map the stream's file must read back as.
  FileCache cache = numbered_cache(6000, time_at), expected = cache;
  constexpr std::size_t PARTS = 300;
  std::vector<std::vector<Numbered>> parts(PARTS);
  std::vector<const CacheUpdate*> in_order;
  // The index becomes the update's sequence number; skipping i % 4 == 1 leaves gaps in the
  // numbering, and the path uses i * 2, so i = 3 gives Data/f6.
  for (std::size_t i = 0; i < 9000; ++i) {
    if (i % 4 == 1) continue;                      // entries that found nothing to cache
    auto path = "Data/f" + std::to_string(i * 2);  // half known, half new
    // i * PARTS / 9000 puts 30 consecutive indices in each part, e.g. i = 29 into part 0 and i =
    // 30 into part 1, so each part holds one contiguous run of sequence numbers.
    parts[i * PARTS / 9000].push_back({i, {path, {"new" + std::to_string(i), time_at(i + 1)}}});
    expected.insert_or_assign(path, parts[i * PARTS / 9000].back().second.second);
  }
  // Parts were filled in index order, so walking them in turn gives all updates by ascending
  // index; finish gets this list as the true order.
  for (auto& part : parts) {
    for (auto& numbered : part) in_order.push_back(&numbered.second);
  }
  std::vector<std::size_t> order(PARTS);
  for (std::size_t i = 0; i < PARTS; ++i) order[i] = i;
  // A fixed seed gives the same shuffled order on every run, so any failure reproduces.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));

  FileCacheStream stream(file, 9000);
  std::vector<std::thread> workers;
  // Each of eight workers takes every eighth slot of the shuffled order, so parts reach add
  // concurrently and out of sequence.
  for (std::size_t w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      for (std::size_t i = w; i < PARTS; i += 8) stream.add(updates_of(parts[order[i]]));
    });
  }
  for (auto& worker : workers) worker.join();
  // finish runs only after every worker is joined; false says the existing file is not known to be
  // in saved form.
  ASSERT_TRUE(stream.finish(
      cache, [&] { return in_order; }, false));

  expect_saved_cache(file, expected);
  // Exactly one entry means the stream left no other file beside the cache file.
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

// A path named twice: the later entry wins, as it would in the map.
TEST(FileCacheStream, APathTwiceKeepsTheLaterEntry) {
  TemporaryFolder folder;
  auto file = folder.path() / "file_cache.json";
  FileCache cache;
  std::vector<Numbered> first{{0, {"a", {"first", time_at(1)}}}, {1, {"b", {"b", time_at(1)}}}};
  std::vector<Numbered> second{{2, {"a", {"second", time_at(2)}}}};
  FileCacheStream stream(file, 3);
  stream.add(updates_of(first));
  stream.add(updates_of(second));
  ASSERT_TRUE(stream.finish(
      cache,
      [&] {
        // The callable lists second's update last, which is why a ends with hash second even
        // though both batches name it.
        return std::vector<const CacheUpdate*>{&first[0].second, &first[1].second,
                                               &second[0].second};
      },
      false));
  // The as_saved flag reports whether the text is exactly what a save writes, so the streamed file
  // must match that form.
  auto loaded = load_file_cache_as_saved(file);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->as_saved);
  EXPECT_EQ(loaded->cache.size(), 2u);
  EXPECT_EQ(loaded->cache.at("a").hash, "second");
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

// What a save would refuse, the stream refuses with the same text, and the file keeps what
// it held; with nothing new, a cache file already as saved is left as it is.
TEST(FileCacheStream, FailuresAndRunsWithNothingNew) {
  // before is already in the compact saved form, so the as-saved run with nothing new can leave it
  // byte for byte.
  const std::string before = R"({"kept":{"hash":"h","last_modified":{"secs_since_epoch":5,)"
                             R"("nanos_since_epoch":0}}})";
  struct Case {
    const char* name;
    std::vector<Numbered> part;
    bool into_missing_folder;
    bool as_saved;
    const char* error;  // null: saved
    std::string after;
  };
  const std::vector<Case> cases{
      {"time before 1970",
       {{0, {"x", {"h", time_at(-1)}}}},
       false,
       false,
       "SystemTime must be later than UNIX_EPOCH",
       before},
      {"missing folder",
       {{0, {"x", {"h", time_at(1)}}}},
       true,
       false,
       "No such file or directory",
       ""},
      {"nothing new, as saved", {}, false, true, nullptr, before},
      {"nothing new, as saved, missing folder", {}, true, true, "No such file or directory", ""},
      {"nothing new, not as saved", {}, false, false, nullptr, "{}"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TemporaryFolder folder;
    // For the missing-folder cases the file sits under a subfolder that is never created;
    // otherwise the file is written first with before.
    auto file = test.into_missing_folder ? folder.path() / "gone" / "file_cache.json"
                                         : folder.write("file_cache.json", before);
    FileCache empty;
    auto updates = updates_of(test.part);
    FileCacheStream stream(file, 1);
    stream.add(updates);
    auto saved = stream.finish(
        empty, [&] { return updates; }, test.as_saved);
    if (test.error != nullptr) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), test.error);
    } else {
      EXPECT_TRUE(saved) << saved.error();
    }
    // Where the folder is missing the expected text is empty, so reading the absent file must give
    // an empty string.
    EXPECT_EQ(read_file(file), test.after);
    // Skipped for the missing folder, where no file is written and there is nothing to count.
    if (!test.into_missing_folder) EXPECT_EQ(entries_in(folder.path()), 1u);
  }
}

}  // namespace
