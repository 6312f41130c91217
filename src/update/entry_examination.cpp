#include "update/entry_examination.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <limits>

#include "update/path_confinement.h"

namespace {

std::optional<FileTime> modification_time(const struct stat& info) {
  constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (info.st_mtim.tv_sec <= -limit || info.st_mtim.tv_sec >= limit) return std::nullopt;
  return FileTime(std::chrono::duration_cast<FileTime::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace

EntryExamination examine_entry(const FileInfo& entry, int game_folder_fd, const FileCache& cache) {
  using Verdict = EntryExamination::Verdict;
  // A path from the service that would leave the game folder names no file of ours.
  if (!stays_inside_folder(entry.path)) return {Verdict::Nothing, std::nullopt};
  // Looked up from the folder opened once, which spares walking the folder's own path for
  // every file; the empty path names the folder itself.
  struct stat info;
  const char* name = entry.path.empty() ? "." : entry.path.c_str();
  if (::fstatat(game_folder_fd, name, &info, 0) != 0) return {Verdict::ToDownload, std::nullopt};
  auto modified = modification_time(info);

  auto cached = cache.find(entry.path);
  if (cached != cache.end() && cached->second.hash == entry.hash && modified &&
      cached->second.last_modified == *modified) {
    return {Verdict::Nothing, modified};
  }
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != entry.size) {
    return {Verdict::ToDownload, modified};
  }
  return {Verdict::NeedsDigest, modified};
}
