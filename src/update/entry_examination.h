#pragma once

#include <cstdint>
#include <optional>

#include "update/file_cache.h"
#include "update/file_info.h"

// What the file system says of an entry's file, before any file is read.
struct LocalFileFacts {
  enum class Kind : unsigned char {
    // A path that would leave the game folder, and so names no file of ours.
    Outside,
    Missing,
    RegularFile,
    // A folder, a pipe, a socket or a device: never read.
    Other,
  };
  Kind kind = Kind::Outside;
  std::uint64_t size = 0;
  // None when the file system gives none that this platform can hold.
  std::optional<FileTime> modified;
};

// Looks `entry`'s file up below `game_folder_fd` (the game folder, opened; -1 when it cannot
// be, and then every file is missing), links followed. The empty path names the folder.
LocalFileFacts look_up_entry(const FileInfo& entry, int game_folder_fd);

// What examining one entry of the service's hash file decided before any file is read.
enum class EntryVerdict {
  // Up to date, or outside the game folder.
  Nothing,
  ToDownload,
  // Settled only by the file's digest.
  NeedsDigest,
};

// The cache can vouch for a file only when it holds the server's hash for the path and the
// file's time; otherwise a regular file of the server's size needs its digest, and anything
// else is to download.
EntryVerdict examine_entry(const FileInfo& entry, const LocalFileFacts& facts,
                           const FileCache& cache);
