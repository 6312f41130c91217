#pragma once

#include <cstdint>
#include <optional>

#include "update/file_cache.h"
#include "update/file_info.h"

// What examining one entry of the service's hash file decided before any file is read.
struct EntryExamination {
  enum class Verdict {
    // Up to date, or a path that would leave the game folder and so names no file of ours.
    Nothing,
    ToDownload,
    // Settled only by the file's digest.
    NeedsDigest,
  };
  Verdict verdict = Verdict::Nothing;
  // With NeedsDigest: the file's modification time, none when the file system gives none
  // that this platform can hold.
  std::optional<FileTime> modified;
};

// Examines `entry` by its path, its file's metadata below `game_folder_fd` (the game folder,
// opened; -1 when it cannot be, and then every file is missing) and the cache. The cache can
// vouch for a file only when it holds the server's hash for the path and the file's time;
// otherwise a regular file of the server's size needs its digest, and anything else (missing,
// a folder, a pipe, a device) is to download.
EntryExamination examine_entry(const FileInfo& entry, int game_folder_fd, const FileCache& cache);
