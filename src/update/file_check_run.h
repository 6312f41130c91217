#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "commands/command_call.h"
#include "runtime/json.h"
#include "update/file_cache.h"
#include "update/file_info.h"
#include "update/progress_bar.h"

// The run's cache, loaded while the hash file is fetched and the files are looked up: put in
// once by the thread that loaded it, and from then on read by any thread.
class ArrivingCache {
 public:
  // The cache as loaded; one that could not be loaded puts in an empty cache.
  void put(Result<LoadedFileCache> loaded) {
    if (loaded) {
      m_cache = std::move(loaded->cache);
      m_as_saved = loaded->as_saved;
    }
    m_arrived.store(true, std::memory_order_release);
  }
  // The cache once it is in, null before.
  const FileCache* get() const {
    return m_arrived.load(std::memory_order_acquire) ? &m_cache : nullptr;
  }
  // The cache once it is in, an empty one before.
  const FileCache& or_empty() const {
    static const FileCache none;
    const FileCache* cache = get();
    return cache != nullptr ? *cache : none;
  }
  // Whether its file holds exactly what saving it would write (see `LoadedFileCache`).
  bool as_saved() const { return get() != nullptr && m_as_saved; }

 private:
  FileCache m_cache;
  bool m_as_saved = false;
  std::atomic<bool> m_arrived{false};
};

// One run of the file check, shared by every entry step on the worker pool.
struct FileCheckRun {
  FileCheckRun(std::uint64_t total_files, std::filesystem::path game_folder,
               std::chrono::steady_clock::time_point start, std::shared_ptr<Window> window,
               std::shared_ptr<const ArrivingCache> cache);
  FileCheckRun(const FileCheckRun&) = delete;
  FileCheckRun& operator=(const FileCheckRun&) = delete;

  // Counts `entry` as begun: its progress event every hundredth entry and for the last, and
  // a step of the bar.
  void begin_entry(const FileInfo& entry);
  // Counts an entry of `size` bytes as one to download.
  void count_to_update(std::uint64_t size);
  // The payload of `file_check_completed`.
  Json completed(std::uint64_t files_to_update) const;

  const std::uint64_t total_files;
  const std::filesystem::path game_folder;
  const std::chrono::steady_clock::time_point start;
  std::atomic<std::uint64_t> begun{0};
  std::atomic<std::uint64_t> to_update{0};
  std::atomic<std::uint64_t> total_size{0};
  // What the run hashes is saved with it at the end.
  const std::shared_ptr<const ArrivingCache> cache;
  ProgressBar progress;
  const std::shared_ptr<Window> window;
};
