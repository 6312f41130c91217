/*
 * Tests reading and writing the cache file. The file is JSON that maps each relative path to a
 * hash and a last-modified time, stored as secs_since_epoch and nanos_since_epoch. Saving writes a
 * compact form, applies updates as if inserted in list order, and keeps the old file when any
 * remaining time is before 1970. Parsing accepts an object form and a two-element array form,
 * keeps the last of a repeated path, skips unknown members, and fails the whole load on any bad
 * entry. It also tells whether the text is exactly what a save would write, and the file's default
 * place is beside the running executable.
 */
#include "update/file_cache.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "runtime/json_text.h"
#include "saved_cache.h"
#include "temporary_folder.h"

namespace {

using std::chrono::nanoseconds;

// seconds * 1'000'000'000 stays within 64 bits for the values used: (1700000000, 5) gives
// 1,700,000,000,000,000,005 ns.
FileTime time_at(std::int64_t seconds, std::int64_t nanos) {
  return FileTime(nanoseconds(seconds * 1'000'000'000 + nanos));
}

TEST(FileCache, SavedAndLoadedEntriesAreIdenticalToTheNanosecond) {
  TemporaryFolder folder;
  auto file = folder.path() / "file_cache.json";
  FileCache cache;
  // The first two paths differ only in case and must stay separate entries; the third holds
  // non-ASCII text, a space and quotes that must survive escaping, and has an empty hash.
  cache.insert_or_assign("Binaries/Kelvora.exe",
                         {std::string(64, 'a'), time_at(1700000000, 123456789)});
  cache.insert_or_assign("binaries/kelvora.exe", {std::string(64, 'b'), time_at(0, 1)});
  cache.insert_or_assign("Données/é \"q\".dat", {"", time_at(1, 0)});
  ASSERT_TRUE(save_file_cache(cache, file));

  auto loaded = load_file_cache(file);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 3u);
  for (auto& [path, entry] : cache) {
    ASSERT_TRUE(loaded->count(path)) << path;
    EXPECT_EQ(loaded->at(path).hash, entry.hash);
    EXPECT_EQ(loaded->at(path).last_modified, entry.last_modified);
  }
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(FileCache, WritesTheCompactForm) {
  FileCache cache;
  cache.insert_or_assign("a/b", {"ff", time_at(1700000000, 5)});
  auto text = serialize_file_cache(cache);
  ASSERT_TRUE(text);
  // No whitespace, hash before last_modified, and secs before nanos; the as-saved checks below
  // compare texts against exactly this form.
  EXPECT_EQ(*text, R"({"a/b":{"hash":"ff","last_modified":{"secs_since_epoch":1700000000,)"
                   R"("nanos_since_epoch":5}}})");
}

TEST(FileCache, ReadsArrayFormsAndKeepsTheLastOfRepeatedPaths) {
  // The first x uses the array form [hash, [secs, nanos]]; y puts its members out of order and
  // adds unknown ones; the second x replaces the first, giving h3 at (4, 5).
  auto cache = parse_file_cache(
      R"({"x":["h1",[10,20]],"y":{"extra":1,"last_modified":{"nanos_since_epoch":2,)"
      R"("secs_since_epoch":3,"other":null},"hash":"h2"},"x":{"hash":"h3",)"
      R"("last_modified":[4,5]}})");
  ASSERT_TRUE(cache) << cache.error();
  ASSERT_EQ(cache->size(), 2u);
  EXPECT_EQ(cache->at("x").hash, "h3");
  EXPECT_EQ(cache->at("x").last_modified, time_at(4, 5));
  EXPECT_EQ(cache->at("y").last_modified, time_at(3, 2));

  // Members nobody reads are skipped whatever they hold, repeated or not; nanoseconds past
  // a second carry over.
  cache = parse_file_cache(
      R"({"z":{"x":{"a":[1,{"b":[]}],"hash":7},"x":null,"hash":"h",)"
      R"("last_modified":{"secs_since_epoch":1,"nanos_since_epoch":1500000000}}})");
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(cache->at("z").hash, "h");
  // 1 s plus 1,500,000,000 ns carries over into 2 s and 500,000,000 ns.
  EXPECT_EQ(cache->at("z").last_modified, time_at(2, 500000000));
}

TEST(FileCache, BrokenOrHostileTextFailsTheWholeLoad) {
  // Each text must fail the whole parse rather than drop one entry: empty or cut-off text, a root
  // that is not an object, null or incomplete entries, a non-string hash, a member repeated inside
  // an entry, negative, fractional or out-of-range times, arrays of the wrong length, and a hash
  // holding a byte that is not valid UTF-8.
  const char* cases[] = {
      "",
      R"({"a":{"hash":"h","last_modified":{"secs_since_epoch":1,"nanos_since_epoch":2}})",
      R"([])",
      R"({"a":null})",
      R"({"a":{"hash":"h"}})",
      R"({"a":{"last_modified":[1,2]}})",
      R"({"a":{"hash":1,"last_modified":[1,2]}})",
      R"({"a":{"hash":"h","hash":"h","last_modified":[1,2]}})",
      R"({"a":{"hash":"h","last_modified":{"secs_since_epoch":1,"secs_since_epoch":1}}})",
      R"({"a":{"hash":"h","last_modified":[-1,0]}})",
      R"({"a":{"hash":"h","last_modified":[1.5,0]}})",
      R"({"a":{"hash":"h","last_modified":[1,4294967296]}})",
      R"({"a":{"hash":"h","last_modified":[18446744073709551615,0]}})",
      R"({"a":["h",[1,2],3]})",
      R"({"a":["h",[1,2,3]]})",
      R"({"a":["h"]})",
      R"({"a":"h"})",
      R"({"a":{"hash":"h","last_modified":"yesterday"}})",
      R"({"a":{"hash":"h","last_modified":{"secs_since_epoch":1}}})",
      "7",
      "{\"a\":{\"hash\":\"\xff\",\"last_modified\":[1,2]}}",
  };
  for (const char* text : cases) {
    auto cache = parse_file_cache(text);
    EXPECT_FALSE(cache) << text;
    // A failure must also carry a message.
    if (!cache) EXPECT_FALSE(cache.error().empty()) << text;
  }
}

TEST(FileCache, TellsAFileAsSavedFromOneWrittenOtherwise) {
  TemporaryFolder folder;
  FileCache cache;
  cache.insert_or_assign("Binaries/Kelvora.exe",
                         {std::string(64, 'a'), time_at(1700000000, 123456789)});
  cache.insert_or_assign("Données/é \"q\".dat", {"", time_at(1, 0)});
  auto saved = serialize_file_cache(cache);
  ASSERT_TRUE(saved);
  const std::string member = R"("a":{"hash":"h","last_modified":{"secs_since_epoch":1,)"
                             R"("nanos_since_epoch":2}})";
  // Only text identical to a fresh save counts as saved; spaces, a repeated path, the array form,
  // nanoseconds of a full second or more, an extra member or an escaped key all still load, but
  // not as saved.
  const std::pair<std::string, bool> cases[] = {
      {*saved, true},
      {"{}", true},
      {"{" + member + "}", true},
      {"{ }", false},
      {"{" + member + " }", false},
      {"{" + member + "," + member + "}", false},  // a path twice
      {R"({"a":["h",[1,2]]})", false},
      {R"({"a":{"hash":"h","last_modified":{"secs_since_epoch":0,"nanos_since_epoch":1000000002}}})",
       false},
      {R"({"a":{"hash":"h","x":1,"last_modified":{"secs_since_epoch":1,"nanos_since_epoch":2}}})",
       false},
      {R"({"\u0061":{"hash":"h","last_modified":{"secs_since_epoch":1,"nanos_since_epoch":2}}})",
       false},
  };
  for (auto& [text, as_saved] : cases) {
    // Each case overwrites the same file name.
    auto file = folder.write("file_cache.json", text);
    auto loaded = load_file_cache_as_saved(file);
    ASSERT_TRUE(loaded) << text << ": " << loaded.error();
    EXPECT_EQ(loaded->as_saved, as_saved) << text;
  }
}

TEST(FileCache, AProbeOfTheSaveLeavesNothingAndFailsWhereASaveWould) {
  TemporaryFolder folder;
  auto file = folder.write("file_cache.json", "{}");
  // The probe must succeed here yet leave only the original file, and must fail with the system's
  // text where the folder is missing.
  ASSERT_TRUE(probe_file_cache_save(file));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  auto nowhere = probe_file_cache_save(folder.path() / "missing" / "file_cache.json");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory");
}

TEST(FileCache, UpdatesAreSavedAsIfInsertedInTheirOrder) {
  TemporaryFolder folder;
  auto file = folder.path() / "file_cache.json";
  FileCache cache;
  cache.insert_or_assign("a", {"old a", time_at(1, 0)});
  cache.insert_or_assign("b", {"old b", time_at(2, 0)});
  // first carries a time before 1970, but last replaces it for path a, so this save succeeds.
  CacheUpdate first{"a", {"first a", time_at(-1, 0)}}, c{"c", {"c", time_at(3, 0)}},
      last{"a", {"last a", time_at(4, 0)}};
  // Applied in list order over cache: a ends as last a, b keeps its old entry and c is added.
  ASSERT_TRUE(save_file_cache(cache, {&first, &c, &last}, file));
  auto loaded = load_file_cache_as_saved(file);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->as_saved);
  ASSERT_EQ(loaded->cache.size(), 3u);
  EXPECT_EQ(loaded->cache.at("a").hash, "last a");
  EXPECT_EQ(loaded->cache.at("b").hash, "old b");
  EXPECT_EQ(loaded->cache.at("c").last_modified, time_at(3, 0));

  // An update before 1970 that stays fails the save and keeps the file.
  auto saved = save_file_cache(cache, {&c, &first}, file);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "SystemTime must be later than UNIX_EPOCH");
  // a still reads last a from the earlier save, so the failed save did not replace the file.
  EXPECT_EQ(load_file_cache(file)->at("a").hash, "last a");
}

// Large enough that the text is written in many pieces at once; it must read back as the
// merged map, whichever piece a member or its last update falls in.
TEST(FileCache, ALargeCacheWithUpdatesSavesAsTheMergedMap) {
  TemporaryFolder folder;
  auto file = folder.path() / "file_cache.json";
  FileCache cache = numbered_cache(20000, [](int i) { return time_at(i, 1); }), expected = cache;
  std::vector<CacheUpdate> updates;
  for (int i = 0; i < 30000; i += 3) {  // every third: half of them known, half new
    updates.push_back({"Data/f" + std::to_string(i), {"new", time_at(i, 2)}});
  }
  for (int i = 0; i < 30000; i += 7) {  // updated again later in the list
    updates.push_back({"Data/f" + std::to_string(i), {"newer", time_at(i, 3)}});
  }
  // Applying the updates to expected in list order follows the save's rule, so any path hit by
  // both loops (every 21st) ends as newer.
  for (auto& [path, entry] : updates) expected.insert_or_assign(path, entry);
  std::vector<const CacheUpdate*> pointers;
  for (auto& update : updates) pointers.push_back(&update);
  ASSERT_TRUE(save_file_cache(cache, pointers, file));
  expect_saved_cache(file, expected);

  // A bad time in the last piece fails the whole save and keeps the file.
  updates.push_back({"Data/late", {"h", time_at(-1, 0)}});
  pointers.push_back(&updates.back());
  // push_back can reallocate updates and leave the earlier pointers dangling, so each one is taken
  // again before the save.
  for (std::size_t i = 0; i + 1 < pointers.size(); ++i) pointers[i] = &updates[i];
  auto saved = save_file_cache(cache, pointers, file);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "SystemTime must be later than UNIX_EPOCH");
  // The size still equals expected, so the file holds the previous successful save.
  EXPECT_EQ(load_file_cache(file)->size(), expected.size());
}

// Large enough that the text is read in many pieces at once, with paths that end the way a
// member does: whatever is changed anywhere in it reads as the whole text says.
TEST(FileCache, ALargeCacheReadsAsItsWholeTextSays) {
  FileCache cache;
  for (int i = 0; i < 30000; ++i) {
    // Every third path ends in }}, just as a member does, so splitting the text at such marks
    // inside a string would misread it.
    auto path = "Data/f" + std::to_string(i) + (i % 3 == 0 ? "}}," : "");
    cache.insert_or_assign(
        path, {std::string(64, static_cast<char>('a' + i % 6)), time_at(1700000000 + i, i * 7)});
  }
  auto text = serialize_file_cache(cache);
  ASSERT_TRUE(text);
  // middle marks the start of the Data/f15001 member; adding 2 to the position of the }}, that
  // ends it stops at the comma, so the tail keeps its separator and a replacement member goes in
  // without one.
  auto middle = text->find(R"("Data/f15001":)");
  ASSERT_NE(middle, std::string::npos);
  auto middle_end = text->find("}},", middle) + 2;

  struct Case {
    std::string text;
    bool as_saved;
    const char* changed;  // the path whose entry differs from `cache`'s, if any
    CachedFileInfo entry;
  };
  auto replaced_middle = [&](const std::string& member) {
    return text->substr(0, middle) + member + text->substr(middle_end);
  };
  // Only the untouched text is as saved; a repeat of Data/f1 at the end, the array form, an
  // oversized nanosecond count (5 s + 1,000,000,006 ns reads as 6 s + 6 ns), spaces around the
  // colon and a trailing newline each load the expected entries, but not as saved.
  const Case cases[] = {
      {*text, true, nullptr, {}},
      // The first path again at the end: the later entry stays.
      {text->substr(0, text->size() - 1) +
           R"(,"Data/f1":{"hash":"x","last_modified":{"secs_since_epoch":1,"nanos_since_epoch":2}}})",
       false,
       "Data/f1",
       {"x", time_at(1, 2)}},
      {replaced_middle(R"("Data/f15001":["y",[3,4]])"), false, "Data/f15001", {"y", time_at(3, 4)}},
      {replaced_middle(R"("Data/f15001":{"hash":"z","last_modified":{"secs_since_epoch":5,)"
                       R"("nanos_since_epoch":1000000006}})"),
       false,
       "Data/f15001",
       {"z", time_at(6, 6)}},
      {replaced_middle(R"("Data/f15001" : {"hash":"w","last_modified":{"secs_since_epoch":7,)"
                       R"("nanos_since_epoch":8}})"),
       false,
       "Data/f15001",
       {"w", time_at(7, 8)}},
      {*text + "\n", false, nullptr, {}},
  };
  for (const auto& one : cases) {
    // The flag starts at the opposite of the expected answer, so the check fails unless
    // parse_file_cache actually sets it.
    bool as_saved = !one.as_saved;
    auto loaded = parse_file_cache(one.text, as_saved);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(as_saved, one.as_saved);
    ASSERT_EQ(loaded->size(), cache.size());
    for (auto& [path, entry] : cache) {
      const auto expected =
          one.changed != nullptr && path == one.changed ? one.entry.view() : entry;
      ASSERT_EQ(loaded->at(path).hash, expected.hash) << path;
      ASSERT_EQ(loaded->at(path).last_modified, expected.last_modified) << path;
    }
  }

  auto broken = parse_file_cache(replaced_middle(R"("Data/f15001":{"hash":1})"));
  ASSERT_FALSE(broken);
  // A bad entry deep in a large text still fails the whole parse, with the type message.
  EXPECT_EQ(broken.error(), "invalid type: integer, expected a string");
  auto cut = parse_file_cache(text->substr(0, middle + 5));
  ASSERT_FALSE(cut);
  // Text cut off inside a member must fail with the same message that a plain JSON parse of that
  // text gives.
  EXPECT_EQ(cut.error(), parse_json_text(text->substr(0, middle + 5)).error());
}

TEST(FileCache, MissingFileFailsWithTheSystemText) {
  TemporaryFolder folder;
  auto cache = load_file_cache(folder.path() / "file_cache.json");
  ASSERT_FALSE(cache);
  // The error is the system's text for the missing file, not a message of the cache's own.
  EXPECT_EQ(cache.error(), "No such file or directory");
}

TEST(FileCache, TimeBefore1970FailsTheSaveAndKeepsTheOldFile) {
  TemporaryFolder folder;
  auto file = folder.write("file_cache.json", "{}");
  FileCache cache;
  cache.insert_or_assign("ok", {"h", time_at(5, 0)});
  cache.insert_or_assign("old", {"h", time_at(-1, 0)});
  auto saved = save_file_cache(cache, file);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "SystemTime must be later than UNIX_EPOCH");
  // The entry with a valid time is not written either: the whole save fails and the old text
  // stays.
  EXPECT_EQ(read_file(file), "{}");
}

TEST(FileCache, LivesBesideTheRunningExecutable) {
  auto path = cache_file_path();
  ASSERT_TRUE(path);
  char executable[4096] = {};
  // readlink does not add a terminator, so the buffer starts zero-filled and one byte is held back
  // for it.
  ASSERT_GT(::readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
  EXPECT_EQ(*path, std::filesystem::path(executable).parent_path() / "file_cache.json");
}

}  // namespace
