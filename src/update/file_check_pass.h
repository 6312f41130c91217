#pragma once

#include <vector>

#include "runtime/result.h"
#include "update/file_cache.h"
#include "update/file_cache_stream.h"
#include "update/file_check.h"
#include "update/file_info.h"
#include "update/server_hash_file.h"

// What one pass over the hash file's entries found, each list in entry order.
struct FileCheckFindings {
  std::vector<FileInfo> to_update;
  // The new cache entries, which `held` keeps.
  std::vector<const CacheUpdate*> hashed;
  std::vector<std::vector<std::pair<std::size_t, CacheUpdate>>> held;
};

// Examines every entry of `document` on the worker pool. Small entries go out in batches,
// since a warm check costs about one metadata read per entry; a large file found to need
// hashing gets a turn of its own with the next free worker, largest first, so that no
// worker hashes several large files in a row while the others have finished.
// With `stream`, made with `cache_stream_parts(document)` parts, the new cache entries go to
// it as they are found.
Result<FileCheckFindings> examine_entries(const ServerHashFile& document, FileCheckRun& run,
                                          FileCacheStream* stream = nullptr);
std::size_t cache_stream_parts(const ServerHashFile& document);
