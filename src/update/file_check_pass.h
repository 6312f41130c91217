#pragma once

#include <optional>
#include <vector>

#include "runtime/result.h"
#include "update/entry_examination.h"
#include "update/file_cache.h"
#include "update/file_cache_stream.h"
#include "update/file_check_run.h"
#include "update/file_info.h"
#include "update/server_hash_file.h"

// Begins every entry of `document` (its progress) and looks its file up, on the worker pool.
// Needs nothing of the cache, which can be read meanwhile. An entry whose file is missing is
// counted as one to update here.
Result<std::vector<LocalFileFacts>> look_up_entries(const ServerHashFile& document,
                                                    FileCheckRun& run);

// An entry that only its file's digest can settle, and the cache entry its digest made.
struct WaitingEntry {
  std::size_t index;
  FileInfo entry;
  std::optional<FileTime> modified;
  std::optional<CacheUpdate> hashed;
};

// What the pass over the hash file's entries found, each list in entry order.
struct FileCheckFindings {
  std::vector<FileInfo> to_update;
  // The new cache entries, which `held` keeps where they were made.
  std::vector<const CacheUpdate*> hashed;
  std::vector<std::vector<WaitingEntry>> held;
};

// Decides every entry from what `look_up_entries` found and the run's cache; then the files
// that only their digest can settle are read, and each is decided as its digest arrives.
// With `stream`, the new cache entries go to it as they are made.
Result<FileCheckFindings> decide_entries(const ServerHashFile& document,
                                         const std::vector<LocalFileFacts>& facts,
                                         FileCheckRun& run, FileCacheStream* stream = nullptr);
