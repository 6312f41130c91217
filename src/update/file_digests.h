#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <variant>

#include "runtime/result.h"

// The digest and size of files: the one reader of file contents for hashing, which the file
// check and the hash-file generation both use. Memory stays flat whatever the file sizes.

struct FileDigest {
  // SHA-256, 64 lower-case hexadecimal characters.
  std::string hex;
  // The bytes read.
  std::uint64_t size = 0;
};

enum class DigestFailure {
  Open,
  // A read failed; a folder is opened and refused here.
  Read,
  // A pipe, socket or device: never read, since a pipe without a writer holds a reader
  // forever and a device such as /dev/zero never ends.
  NotAFile,
};

struct FileDigestError {
  DigestFailure failure;
  // The file system's own description, without any prefix.
  std::string text;
};

using DigestOutcome = std::variant<FileDigest, FileDigestError>;

// The file at `path` (links followed), read to the size its metadata gives when it is opened;
// one whose metadata gives no size (a file the system generates) is read to its end.
DigestOutcome digest_file(const std::filesystem::path& path);

struct FileToDigest {
  // Below the folder it is read from, or absolute; the caller keeps it while reading.
  const char* path = nullptr;
  // Its size as last seen: it only decides the order and the grouping of the reads.
  std::uint64_t size = 0;
};

// Takes the digest of every file of `files` below `folder`, as `digest_file` would, several at
// once on the data-parallel pool. `done` is handed the outcomes as they come, on the thread
// that read them: the numbers of some files in `files` and, in the same order, their
// outcomes, each file once. Its first failure stops further files from being begun and is
// the answer; files already begun end first.
using DigestsDone =
    std::function<Result<void>(std::span<const std::size_t>, std::span<DigestOutcome>)>;
Result<void> digest_files(const std::filesystem::path& folder, std::span<const FileToDigest> files,
                          const DigestsDone& done);

// Takes at once, on this thread, the digests of those of `files` below the open folder
// `folder_fd` that cost less to read now, together, than to share out later with
// `digest_files`: the small ones. `done` is handed them as `digest_files` hands them, and its
// failure is the answer; the other files are left unread.
Result<void> digest_small_files_here(int folder_fd, std::span<const FileToDigest> files,
                                     const DigestsDone& done);
