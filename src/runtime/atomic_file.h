#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "runtime/result.h"

// Whether the new text must be on the disk before it takes the old one's place. A file that
// its reader rebuilds whenever it cannot read it (a cache) need not wait for the disk: after
// a crash of the whole system, the worst its reader finds is a file it cannot read.
enum class Durability { flushed, rebuildable };

// Replaces the contents of `path` without ever leaving it half-written: the text goes to a
// new file beside the target, is flushed to disk (unless rebuildable) and renamed over it,
// so a reader sees the old contents or the new ones, never a mix. A link is followed and the
// file's permissions are kept. On failure the old file is untouched and the error carries
// the system's text. Each save also removes the files that earlier saves of the same target
// left behind when their process ended before they could.
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view content);
// The same for a text in pieces, written one after another.
Result<void> replace_file_contents(const std::filesystem::path& path,
                                   const std::vector<std::string_view>& pieces,
                                   Durability durability = Durability::flushed);

// The same for a text written while it is still being made: `append` its pieces in order,
// then `commit`. A writer dropped before its commit leaves the target as it was and removes
// its own file; after a failed append, the rest is not written and `commit` gives that error.
class AtomicFileWriter {
 public:
  static Result<AtomicFileWriter> open(const std::filesystem::path& path,
                                       Durability durability = Durability::flushed);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  Result<void> append(std::string_view text);
  Result<void> commit();

 private:
  AtomicFileWriter(int fd, std::filesystem::path temporary, std::filesystem::path target,
                   Durability durability);

  int m_fd;
  Durability m_durability;
  std::filesystem::path m_temporary;
  std::filesystem::path m_target;
  std::uint64_t m_written = 0;
  std::uint64_t m_handed_to_disk = 0;
  Result<void> m_state = ok();
};
