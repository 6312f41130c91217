#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "update/file_cache.h"

// The cache file reads back as exactly `expected`, and as saving it would write it.
inline void expect_saved_cache(const std::filesystem::path& file, const FileCache& expected) {
  auto loaded = load_file_cache_as_saved(file);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->as_saved);
  ASSERT_EQ(loaded->cache.size(), expected.size());
  for (auto& [path, entry] : expected) {
    ASSERT_EQ(loaded->cache.at(path).hash, entry.hash) << path;
    ASSERT_EQ(loaded->cache.at(path).last_modified, entry.last_modified) << path;
  }
}

// A cache of `count` members "Data/f0", "Data/f1"…, each with the hash "old" and the time
// `time_of(i)`.
template <class TimeOf>
FileCache numbered_cache(int count, TimeOf time_of) {
  FileCache cache;
  for (int i = 0; i < count; ++i)
    cache.insert_or_assign("Data/f" + std::to_string(i), {"old", time_of(i)});
  return cache;
}
