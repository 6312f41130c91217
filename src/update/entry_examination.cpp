/*
 * Decides from stat data alone, before any file is read, what a check does with one entry of the
 * hash file. look_up_entry gathers the facts below the opened game folder, and examine_entry
 * weighs them against the cache.
 */
#include "update/entry_examination.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <limits>

#include "update/path_confinement.h"

namespace {

std::optional<FileTime> modification_time(const struct stat& info) {
  // Keeps seconds × 10^9 plus the nanoseconds within a signed 64-bit count; a time past this bound
  // gives no time rather than overflowing.
  constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (info.st_mtim.tv_sec <= -limit || info.st_mtim.tv_sec >= limit) return std::nullopt;
  return FileTime(std::chrono::duration_cast<FileTime::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace

LocalFileFacts look_up_entry(const FileInfo& entry, int game_folder_fd) {
  using Kind = LocalFileFacts::Kind;
  // A path that would leave the folder yields the default facts, Kind::Outside.
  if (!stays_inside_folder(entry.path)) return {};
  // Looked up from the folder opened once, which spares walking the folder's own path for
  // every file.
  struct stat info;
  const char* name = entry.path.empty() ? "." : entry.path.c_str();
  // Any fstatat failure, such as a folder descriptor of -1, counts as missing.
  if (::fstatat(game_folder_fd, name, &info, 0) != 0) return {Kind::Missing, 0, std::nullopt};
  return {S_ISREG(info.st_mode) ? Kind::RegularFile : Kind::Other,
          static_cast<std::uint64_t>(info.st_size), modification_time(info)};
}

EntryVerdict examine_entry(const FileInfo& entry, const LocalFileFacts& facts,
                           const FileCache& cache) {
  using Kind = LocalFileFacts::Kind;
  if (facts.kind == Kind::Outside) return EntryVerdict::Nothing;
  if (facts.kind == Kind::Missing) return EntryVerdict::ToDownload;
  auto cached = cache.find(entry.path);
  // A file without a usable time is never vouched for by the cache, whatever its hash.
  if (cached != cache.end() && cached->second.hash == entry.hash && facts.modified &&
      cached->second.last_modified == *facts.modified) {
    return EntryVerdict::Nothing;
  }
  if (facts.kind != Kind::RegularFile || facts.size != entry.size) return EntryVerdict::ToDownload;
  return EntryVerdict::NeedsDigest;
}
