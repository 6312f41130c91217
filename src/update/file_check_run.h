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

// One run of the file check, shared by every entry step on the worker pool.
struct FileCheckRun {
  FileCheckRun(std::uint64_t total_files, std::filesystem::path game_folder,
               std::chrono::steady_clock::time_point start, std::shared_ptr<Window> window);
  FileCheckRun(const FileCheckRun&) = delete;
  FileCheckRun& operator=(const FileCheckRun&) = delete;

  // Counts `entry` as begun: its progress event every hundredth entry and for the last, and
  // a step of the bar.
  void begin_entry(const FileInfo& entry);
  // Counts `entry` as one to download.
  void count_to_update(const FileInfo& entry);
  // The payload of `file_check_completed`.
  Json completed(std::uint64_t files_to_update) const;

  const std::uint64_t total_files;
  const std::filesystem::path game_folder;
  const std::chrono::steady_clock::time_point start;
  std::atomic<std::uint64_t> begun{0};
  std::atomic<std::uint64_t> to_update{0};
  std::atomic<std::uint64_t> total_size{0};
  // The cache as loaded, put in once the files have been looked up and only read after:
  // what the run hashes is saved with it at the end.
  FileCache cache;
  ProgressBar progress;
  const std::shared_ptr<Window> window;
};
