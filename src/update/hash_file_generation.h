#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands/command_call.h"
#include "runtime/result.h"
#include "runtime/task.h"
#include "update/file_digests.h"
#include "update/file_info.h"
#include "update/game_folder_walk.h"
#include "update/progress_bar.h"

// Files and folders of a game installation that are local to one machine (logs, caches,
// user settings, the launcher itself) and so never belong in a hash file. Prefixes,
// compared byte for byte.
inline constexpr std::array<std::string_view, 20> EXCLUDED_PATHS = {
    "$Patch",
    "Binaries/cookies.dat",
    "KVGame/GuildFlagUpload",
    "KVGame/GuildLogoUpload",
    "KVGame/ImageCache",
    "KVGame/Logs",
    "KVGame/Screenshots",
    "KVGame/Config/KVEngine.ini",
    "KVGame/Config/KVGame.ini",
    "KVGame/Config/KVInput.ini",
    "KVGame/Config/KVLightmass.ini",
    "KVGame/Config/KVOption.ini",
    "KVGame/Config/KVSystemSettings.ini",
    "KVGame/Config/KVTBASettings.ini",
    "KVGame/Config/KVUI.ini",
    "Launcher.exe",
    "local.db",
    "version.ini",
    "unins000.dat",
    "unins000.exe",
};

using ExclusionSet = std::unordered_set<std::string>;

// `path` relative to `game_folder`, as text with "/" separators.
std::string relative_game_path(const std::filesystem::path& path,
                               const std::filesystem::path& game_folder);

// True when the walked entry at `path` stays out of the hash file: the game folder itself,
// every file directly in it, and everything whose relative path begins with an excluded
// prefix ("KVGame/Logs" also covers "KVGame/LogsOld").
bool is_excluded_path(const std::filesystem::path& path, const std::filesystem::path& game_folder,
                      const ExclusionSet& excluded);

// One run of the generation, shared by the workers of the pool.
struct HashFileRun {
  std::filesystem::path game_folder;
  ExclusionSet excluded;
  std::string file_server_url;
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> processed{0};
  std::atomic<std::uint64_t> total_size{0};
  std::mutex entries_mutex;
  std::vector<FileInfo> entries;
  std::shared_ptr<Window> window;
  std::unique_ptr<ProgressBar> progress;
};

// One item for the workers: a folder that the walk could not read, or a file to hash.
struct HashingItem {
  std::optional<Error> error;
  std::filesystem::path path;
  std::string relative;
  std::uint64_t size = 0;  // as the walk found it
};

// Walks the game folder once: the items to hash (plain files and links to files, less the
// exclusions) and the walk's errors, and in `counted` the plain files among them, links not
// followed.
std::vector<HashingItem> list_hashing_items(const std::filesystem::path& game_folder,
                                            const ExclusionSet& excluded, std::uint64_t& counted);

// Puts one item, with the digest taken of its file, into the run's entries and reports it
// to the window. A file that has become a pipe or a device since the walk is left out.
Result<void> process_file_entry(const HashingItem& item, DigestOutcome& digest, HashFileRun& run);

// Hashes every file of the game folder (less the exclusions) and writes `hash-file.json`
// into it; answers the summary text.
runtime::Task<Result<std::string>> generate_hash_file(std::shared_ptr<Window> window);
