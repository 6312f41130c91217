#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_call.h"
#include "runtime/http_client.h"
#include "runtime/result.h"
#include "runtime/task.h"
#include "update/file_info.h"

// Where the check gets its hash file and keeps its cache; unset means the service's
// `HASH_FILE_URL` and `file_cache.json` beside the executable.
struct FileCheckSources {
  std::optional<std::string> hash_file_url;
  std::optional<std::filesystem::path> cache_file;
  // How long the hash file's server may send nothing.
  std::chrono::milliseconds stall_limit = http::kDefaultStallLimit;
};

// The files of the game folder that differ from the service's hash file, in the hash file's
// order, with `file_check_progress` and `file_check_completed` sent to `window`.
runtime::Task<Result<std::vector<FileInfo>>> get_files_to_update(std::shared_ptr<Window> window);
runtime::Task<Result<std::vector<FileInfo>>> run_file_check(std::shared_ptr<Window> window,
                                                            FileCheckSources sources);

// Whether the same check finds anything to download.
runtime::Task<Result<bool>> check_update_required(std::shared_ptr<Window> window);
