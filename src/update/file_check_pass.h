#pragma once

#include <optional>
#include <vector>

#include "runtime/result.h"
#include "update/file_cache.h"
#include "update/file_cache_stream.h"
#include "update/file_check_run.h"
#include "update/file_info.h"
#include "update/server_hash_file.h"

// What one pass over the hash file's entries found, each list in entry order.
struct FileCheckFindings {
  std::vector<FileInfo> to_update;
  // The new cache entries, which `held` keeps where they were made.
  std::vector<const CacheUpdate*> hashed;
  std::vector<std::optional<CacheUpdate>> held;
};

// Decides every entry of `document`: first each entry is examined on the worker pool (path,
// metadata, cache), then the files that only their digest can settle are read, and each is
// decided as its digest arrives. With `stream`, the new cache entries go to it as they are
// made.
Result<FileCheckFindings> examine_entries(const ServerHashFile& document, FileCheckRun& run,
                                          FileCacheStream* stream = nullptr);
