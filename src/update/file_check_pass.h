#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/memory_areas.h"
#include "runtime/result.h"
#include "update/entry_examination.h"
#include "update/file_cache.h"
#include "update/file_cache_stream.h"
#include "update/file_check_run.h"
#include "update/file_digests.h"
#include "update/file_info.h"
#include "update/server_hash_file.h"

// An entry that only its file's digest can settle. A large installation found cold has one
// for each of its files, all alive until the cache is saved: only what deciding the entry
// needs is kept, and its cache entry is made in place from the start, so that the path is
// held once and a digest that matches the server's hash takes no memory of its own.
struct WaitingEntry {
  std::size_t index;
  std::uint64_t size;
  // The path, the file's time, and the server's hash until the digest arrives; the digest's
  // from then on.
  CacheUpdate update;
  // Whether the file system gave the file a time; one without is stamped when it is hashed.
  bool has_time;
  enum class Digest : unsigned char {
    Awaited,
    // `update` is a cache entry.
    Arrived,
    // The file could not be read.
    Failed,
  };
  Digest digest;
};

// What the pass over the hash file's entries found, each list in entry order.
struct FileCheckFindings {
  std::vector<FileInfo> to_update;
  // The entries whose files were read, where they were made.
  std::vector<std::vector<WaitingEntry>> held;

  // The new cache entries: those of `held` whose digest arrived.
  std::vector<const CacheUpdate*> hashed() const;
};

// Decides every entry of a hash file: first each entry is examined on the worker pool (path,
// metadata, cache), then the files that only their digest can settle are read, and each is
// decided as its digest arrives. With a stream, the new cache entries go to it as they are
// made.
class FileCheckPass {
 public:
  FileCheckPass(const ServerHashFile& document, FileCheckRun& run, FileCacheStream* stream);

  // Begins every entry (its progress) and looks its file up. The run's cache may arrive
  // meanwhile: the entries looked up after it has are decided at once, and the small files
  // among them read at once too, the others by `finish`. An entry whose file is missing is
  // counted as one to update here.
  Result<void> look_up();

  // Once the run's cache is in: decides what `look_up` left, then reads the digests that it
  // did not.
  Result<FileCheckFindings> finish();

 private:
  // Decides entry `index`, whose file `look_up` found, into the batch's waiting list.
  void decide(std::size_t index, FileInfo& entry, const FileCache& cache,
              std::vector<WaitingEntry>& waiting);
  // Decides the entries that `numbers` pick out by their `digests`, in the same order.
  template <class EntryOf>
  void settle(std::span<const std::size_t> numbers, std::span<DigestOutcome> digests,
              EntryOf entry_of);

  const ServerHashFile& m_document;
  FileCheckRun& m_run;
  FileCacheStream* const m_stream;
  LargeArray<LocalFileFacts> m_facts;
  // Whether each entry is to update; each is written by the one thread that decides it.
  LargeArray<unsigned char> m_to_update;
  std::vector<std::vector<WaitingEntry>> m_waiting_by_batch;
  // Whether each batch was decided as it was looked up.
  std::vector<unsigned char> m_batch_decided;
};
