#include "update/file_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>

#include "runtime/http_client.h"
#include "runtime/task_runtime.h"
#include "settings/service_config.h"
#include "settings/settings.h"
#include "update/console_output.h"
#include "update/file_hash.h"
#include "update/path_confinement.h"
#include "update/worker_pool.h"

namespace {

struct LocalFile {
  std::uint64_t size = 0;
  // None when the stamp does not fit this platform's clock.
  std::optional<FileTime> modified;
};

std::optional<LocalFile> read_metadata(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  LocalFile file{static_cast<std::uint64_t>(info.st_size), std::nullopt};
  constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (info.st_mtim.tv_sec > -limit && info.st_mtim.tv_sec < limit) {
    file.modified = FileTime(std::chrono::duration_cast<FileTime::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) +
        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  }
  return file;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double>(elapsed).count();
}

Json file_check_progress(const FileInfo& entry, std::uint64_t count, const FileCheckRun& run) {
  Json payload = Json::object();
  payload["current_file"] = entry.path;
  payload["progress"] =
      finite_or_null(static_cast<double>(count) / static_cast<double>(run.total_files) * 100.0);
  payload["current_count"] = count;
  payload["total_files"] = run.total_files;
  payload["elapsed_time"] = finite_or_null(seconds_since(run.start));
  payload["files_to_update"] = run.to_update.load();
  return payload;
}

Json file_check_completed(const FileCheckRun& run, std::uint64_t files_to_update) {
  auto elapsed = std::chrono::steady_clock::now() - run.start;
  auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  auto whole_milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  Json payload = Json::object();
  payload["total_files"] = run.total_files;
  payload["files_to_update"] = files_to_update;
  payload["total_size"] = run.total_size.load();
  payload["total_time_seconds"] = static_cast<std::uint64_t>(whole_seconds);
  payload["average_time_per_file_ms"] = finite_or_null(static_cast<double>(whole_milliseconds) /
                                                       static_cast<double>(run.total_files));
  return payload;
}

std::optional<FileInfo> to_update(FileInfo entry, FileCheckRun& run) {
  run.to_update.fetch_add(1);
  run.total_size.fetch_add(entry.size);
  return entry;
}

// Entries go to the workers in small batches: a warm check costs about one metadata read
// per entry, little enough that handing them out one by one would cost as much.
std::size_t batch_size(std::size_t total) {
  auto per_worker = total / (worker_pool::concurrency() * 16);
  return std::clamp<std::size_t>(per_worker, 1, 64);
}

struct IndexRange {
  std::size_t begin;
  std::size_t end;
};

// Steps 4 to 11 of a run: from the settings to the saved cache. Runs on a blocking thread,
// which waits while the worker pool examines the entries.
Result<std::vector<FileInfo>> compare_files(const Json& document,
                                            std::chrono::steady_clock::time_point start,
                                            const std::optional<std::filesystem::path>& cache_file,
                                            const std::shared_ptr<Window>& window) {
  auto config = load_game_config();
  if (!config) return std::move(config).take_error();
  print_line(stdout, "Local game path: " + config->game_path.string());
  print_line(stdout, "Attempting to read server hash file");

  const Json* entries = hash_file_entries(document);
  if (entries == nullptr) return fail("Invalid server hash file format");
  print_line(stdout,
             "Server hash file parsed, " + std::to_string(entries->size()) + " files found");
  print_line(stdout, "Starting file comparison");

  auto cache = cache_file ? load_file_cache(*cache_file) : load_file_cache();
  FileCheckRun run(entries->size(), config->game_path, start,
                   cache ? std::move(*cache) : FileCache{}, window);

  std::vector<std::optional<FileInfo>> results(entries->size());
  std::vector<std::optional<CachedFileInfo>> hashed(entries->size());
  const std::size_t step = batch_size(entries->size());
  std::size_t next = 0;
  auto examined = worker_pool::for_each_item<IndexRange>(
      [&]() -> std::optional<IndexRange> {
        if (next == entries->size()) return std::nullopt;
        IndexRange range{next, std::min(entries->size(), next + step)};
        next = range.end;
        return range;
      },
      [&](IndexRange& range) -> Result<void> {
        for (auto i = range.begin; i < range.end; ++i) {
          results[i] = check_file_entry((*entries)[i], run, &hashed[i]);
        }
        return ok();
      });
  if (!examined) return std::move(examined).take_error();
  {
    // In entry order: of two entries with one path, the later one's file stays cached.
    std::unique_lock lock(run.cache_mutex);
    for (std::size_t i = 0; i < hashed.size(); ++i) {
      if (hashed[i]) {
        run.cache.insert_or_assign(read_file_entry_leniently((*entries)[i]).path,
                                   std::move(*hashed[i]));
      }
    }
  }
  run.progress.finish_with_message("File comparison completed");

  std::vector<FileInfo> answer;
  for (auto& result : results) {
    if (result) answer.push_back(std::move(*result));
  }

  std::shared_lock cache_lock(run.cache_mutex);
  auto saved = cache_file ? save_file_cache(run.cache, *cache_file) : save_file_cache(run.cache);
  if (!saved) print_line(stderr, "Failed to save cache to disk: " + saved.error());
  print_line(stdout,
             "File comparison completed. Files to update: " + std::to_string(answer.size()));
  (void)run.window->emit("file_check_completed", file_check_completed(run, answer.size()));
  return answer;
}

}  // namespace

FileCheckRun::FileCheckRun(std::uint64_t total_files, std::filesystem::path game_folder,
                           std::chrono::steady_clock::time_point start, FileCache cache,
                           std::shared_ptr<Window> window)
    : total_files(total_files),
      game_folder(std::move(game_folder)),
      start(start),
      cache(std::move(cache)),
      progress(total_files),
      window(std::move(window)) {}

std::optional<FileInfo> check_file_entry(const Json& json_entry, FileCheckRun& run,
                                         std::optional<CachedFileInfo>* deferred) {
  FileInfo entry = read_file_entry_leniently(json_entry);
  auto local_path = confine_to_folder(run.game_folder, entry.path);

  auto count = run.begun.fetch_add(1) + 1;
  if (count % 100 == 0 || count == run.total_files) {
    auto emitted = run.window->emit("file_check_progress", file_check_progress(entry, count, run));
    if (!emitted)
      print_line(stdout, "Error emitting file_check_progress event: " + emitted.error());
  }
  run.progress.inc(1);

  // A path from the service that would leave the game folder names no file of ours.
  if (!local_path) return std::nullopt;

  auto local = read_metadata(*local_path);
  if (!local) return to_update(std::move(entry), run);

  {
    std::shared_lock lock(run.cache_mutex);
    auto cached = run.cache.find(entry.path);
    if (cached != run.cache.end() && local->modified &&
        cached->second.last_modified == *local->modified && cached->second.hash == entry.hash) {
      return std::nullopt;
    }
  }

  if (local->size != entry.size) return to_update(std::move(entry), run);

  auto hash = file_sha256_hex(*local_path);
  if (!hash) return to_update(std::move(entry), run);
  CachedFileInfo hashed{*hash, local->modified.value_or(std::chrono::system_clock::now())};
  if (deferred != nullptr) {
    *deferred = std::move(hashed);
  } else {
    std::unique_lock lock(run.cache_mutex);
    run.cache.insert_or_assign(entry.path, std::move(hashed));
  }
  if (*hash == entry.hash) return std::nullopt;
  return to_update(std::move(entry), run);
}

runtime::Task<Result<std::vector<FileInfo>>> get_files_to_update(std::shared_ptr<Window> window) {
  return run_file_check(std::move(window), FileCheckSources{});
}

runtime::Task<Result<std::vector<FileInfo>>> run_file_check(std::shared_ptr<Window> window,
                                                            FileCheckSources sources) {
  print_line(stdout, "Starting get_files_to_update");
  auto start = std::chrono::steady_clock::now();

  std::string url;
  if (sources.hash_file_url) {
    url = *sources.hash_file_url;
  } else {
    auto configured = get_config_value("HASH_FILE_URL");
    if (!configured) co_return std::move(configured).take_error();
    url = std::move(*configured);
  }
  http::Client client;
  auto response = co_await client.get(url);
  if (!response) co_return std::move(response).take_error();
  auto document = co_await response->json();
  if (!document) co_return std::move(document).take_error();

  co_return co_await runtime::spawn_blocking(
      [document = std::move(*document), start, cache_file = std::move(sources.cache_file),
       window = std::move(window)] { return compare_files(document, start, cache_file, window); });
}

runtime::Task<Result<bool>> check_update_required(std::shared_ptr<Window> window) {
  auto files = co_await get_files_to_update(std::move(window));
  if (!files) co_return std::move(files).take_error();
  co_return !files->empty();
}
