#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_call.h"
#include "runtime/http_client.h"
#include "runtime/json.h"
#include "runtime/result.h"
#include "runtime/task.h"
#include "update/file_cache.h"
#include "update/file_info.h"
#include "update/progress_bar.h"

// One run of the file check, shared by every entry step on the worker pool.
struct FileCheckRun {
  FileCheckRun(std::uint64_t total_files, std::filesystem::path game_folder,
               std::chrono::steady_clock::time_point start, FileCache cache,
               std::shared_ptr<Window> window);
  ~FileCheckRun();
  FileCheckRun(const FileCheckRun&) = delete;
  FileCheckRun& operator=(const FileCheckRun&) = delete;

  const std::uint64_t total_files;
  const std::filesystem::path game_folder;
  // The game folder, opened once: each entry's file is looked up from here, which spares
  // walking the folder's own path for every file. Not a folder that can be opened: -1, and
  // every lookup fails, as it would below a missing folder.
  const int game_folder_fd;
  const std::chrono::steady_clock::time_point start;
  std::atomic<std::uint64_t> begun{0};
  std::atomic<std::uint64_t> to_update{0};
  std::atomic<std::uint64_t> total_size{0};
  // The cache as loaded, only read: what the workers hash is saved with it at the end.
  FileCache cache;
  ProgressBar progress;
  const std::shared_ptr<Window> window;
};

// A file at least this large that must be hashed is worth a turn of its own on the worker
// pool (see `check_file_entry`).
inline constexpr std::uint64_t OWN_TURN_FILE_SIZE = 1 << 20;

// A plain file smaller than this that must be hashed is read together with the others of
// its batch (see `finish_batched_digests`), where the system offers a ring to read them.
inline constexpr std::uint64_t BATCH_READ_FILE_SIZE = 256 << 10;

// A file found to need hashing, left for a turn of its own or for the end of its batch.
struct PendingDigest {
  FileInfo entry;
  std::filesystem::path local_path;
  std::optional<FileTime> modified;
  bool with_batch = false;
};

// What examining one entry decided: the record to download, and the new cache entry.
struct EntryDecision {
  std::optional<FileInfo> update;
  std::optional<CachedFileInfo> hashed;
};

// Examines one entry of the service's hash file, read leniently: the record to download, or
// nothing when the local file is up to date or the entry's path would leave the game folder.
// A hashed file's new cache entry goes to `hashed`: the run saves those with the cache after
// the workers are done, in entry order, so that the cache needs no lock while they look it up
// (a lock taken per file cost more than hashing a small file).
// With `pending` given, a file of OWN_TURN_FILE_SIZE or more that must be hashed is not: it
// is described in `*pending`, and `finish_pending_digest` decides it later; so is a small one
// left with its batch (`with_batch`), which `finish_batched_digests` decides.
std::optional<FileInfo> check_file_entry(const FileInfo& entry, FileCheckRun& run,
                                         std::optional<CachedFileInfo>& hashed,
                                         std::optional<PendingDigest>* pending = nullptr);
std::optional<FileInfo> finish_pending_digest(const PendingDigest& pending, FileCheckRun& run,
                                              std::optional<CachedFileInfo>& hashed);
// Reads the small files of one batch together and decides each, in the order given. A file
// that the ring could not read, or that no longer has the size its metadata gave, is hashed
// on its own by `finish_pending_digest`, so that the outcome is always what hashing it alone
// gives.
std::vector<EntryDecision> finish_batched_digests(const std::vector<PendingDigest>& pending,
                                                  FileCheckRun& run);

// Where the check gets its hash file and keeps its cache; unset means the service's
// `HASH_FILE_URL` and `file_cache.json` beside the executable.
struct FileCheckSources {
  std::optional<std::string> hash_file_url;
  std::optional<std::filesystem::path> cache_file;
  // How long the hash file's server may send nothing.
  std::chrono::milliseconds stall_limit = http::kDefaultStallLimit;
};

// The files of the game folder that differ from the service's hash file, in the hash file's
// order, with `file_check_progress` and `file_check_completed` sent to `window`.
runtime::Task<Result<std::vector<FileInfo>>> get_files_to_update(std::shared_ptr<Window> window);
runtime::Task<Result<std::vector<FileInfo>>> run_file_check(std::shared_ptr<Window> window,
                                                            FileCheckSources sources);

// Whether the same check finds anything to download.
runtime::Task<Result<bool>> check_update_required(std::shared_ptr<Window> window);
