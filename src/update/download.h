#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_call.h"
#include "runtime/http_client.h"
#include "runtime/result.h"
#include "runtime/task.h"
#include "update/file_info.h"

// "1023.00 B", "1.50 KB", "1.00 MB", "2048.00 GB": a speed in bytes per second.
std::string readable_speed(std::uint64_t bytes_per_second);

// Downloads one file into the game folder, streaming it to disk with throttled
// `download_progress` events, and checks it against the record's hash. The other numbers
// only feed the events. Answers the bytes received.
runtime::Task<Result<std::uint64_t>> update_file(std::shared_ptr<AppHandle> app,
                                                 std::shared_ptr<Window> window, FileInfo file_info,
                                                 std::uint64_t total_files,
                                                 std::uint64_t current_file_index,
                                                 std::uint64_t total_size,
                                                 std::uint64_t downloaded_size);

// The bounds of one download that a test may shorten.
struct DownloadBounds {
  // How long the file server may send nothing.
  std::chrono::milliseconds stall_limit = http::kDefaultStallLimit;
};
// `update_file` within other bounds.
runtime::Task<Result<std::uint64_t>> update_file_within(
    DownloadBounds bounds, std::shared_ptr<AppHandle> app, std::shared_ptr<Window> window,
    FileInfo file_info, std::uint64_t total_files, std::uint64_t current_file_index,
    std::uint64_t total_size, std::uint64_t downloaded_size);

// Downloads the records one after another; ends at the first failure. Answers the bytes
// received for each record, in order, and sends `download_complete` at the end.
runtime::Task<Result<std::vector<std::uint64_t>>> download_all_files(
    std::shared_ptr<AppHandle> app, std::shared_ptr<Window> window,
    std::vector<FileInfo> files_to_update);
