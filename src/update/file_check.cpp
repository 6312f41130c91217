#include "update/file_check.h"

#include <cstdio>
#include <utility>

#include "runtime/http_client.h"
#include "runtime/task_runtime.h"
#include "settings/service_config.h"
#include "settings/settings.h"
#include "update/console_output.h"
#include "update/file_cache.h"
#include "update/file_cache_stream.h"
#include "update/file_check_pass.h"
#include "update/file_check_run.h"
#include "update/server_hash_file.h"

namespace {

struct FetchedHashFile {
  std::string body;
  // The address of the final response, after redirects.
  std::string url;
};

// The service's hash file, as it arrived.
runtime::Task<Result<FetchedHashFile>> fetch_hash_file(const std::string& url) {
  http::Client client;
  auto response = co_await client.get(url);
  if (!response) co_return std::move(response).take_error();
  auto body = co_await response->bytes();
  if (!body) co_return std::move(body).take_error();
  co_return FetchedHashFile{std::move(*body), response->url()};
}

Result<LoadedFileCache> load_cache(const std::optional<std::filesystem::path>& file) {
  auto path = file ? Result<std::filesystem::path>(*file) : cache_file_path();
  if (!path) return std::move(path).take_error();
  return load_file_cache_as_saved(*path);
}

// Steps 3 to 11 of a run: from the decoding of the body to the saved cache. Runs on a
// blocking thread, which waits while the worker pool examines the entries.
Result<std::vector<FileInfo>> compare_files(FetchedHashFile fetched,
                                            std::chrono::steady_clock::time_point start,
                                            Result<LoadedFileCache> loaded,
                                            const std::optional<std::filesystem::path>& cache_file,
                                            const std::shared_ptr<Window>& window) {
  auto document = ServerHashFile::read(std::move(fetched.body));
  if (!document) {
    return fail("error decoding response body for url (" + fetched.url + "): " + document.error());
  }
  auto config = load_game_config();
  if (!config) return std::move(config).take_error();
  print_line(stdout, "Local game path: " + config->game_path.string());
  print_line(stdout, "Attempting to read server hash file");

  if (!document->has_file_list()) return fail("Invalid server hash file format");
  const std::size_t total = document->size();
  print_line(stdout, "Server hash file parsed, " + std::to_string(total) + " files found");
  print_line(stdout, "Starting file comparison");

  bool as_saved = loaded && loaded->as_saved;
  FileCheckRun run(total, config->game_path, start, loaded ? std::move(loaded->cache) : FileCache{},
                   window);

  // The cache is saved while the files are read (see `FileCacheStream`).
  auto path = cache_file ? Result<std::filesystem::path>(*cache_file) : cache_file_path();
  std::optional<FileCacheStream> stream;
  if (path) stream.emplace(*path, run.cache, total);
  auto findings = examine_entries(*document, run, stream ? &*stream : nullptr);
  if (!findings) return std::move(findings).take_error();
  run.progress.finish_with_message("File comparison completed");

  // A cache that this run left as it was loaded, from a file that already holds exactly what
  // saving it would write, is not written again: writing the same bytes afresh costs more
  // than the whole check on a large installation. Whether the save could have begun is still
  // asked, so that a folder that refuses it is reported as before.
  Result<void> saved =
      stream ? stream->finish(findings->hashed, as_saved) : Result<void>(fail(path.error()));
  if (!saved) print_line(stderr, "Failed to save cache to disk: " + saved.error());
  const std::size_t to_update = findings->to_update.size();
  print_line(stdout, "File comparison completed. Files to update: " + std::to_string(to_update));
  (void)run.window->emit("file_check_completed", run.completed(to_update));
  return std::move(findings->to_update);
}

}  // namespace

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
  // The cache is read while the hash file is fetched: both are large for a large
  // installation, and neither needs the other. A run that ends early drops it unseen.
  auto cache = runtime::start_blocking([file = sources.cache_file] { return load_cache(file); });
  auto fetched = co_await fetch_hash_file(url);
  auto loaded = co_await cache.result();
  if (!fetched) co_return std::move(fetched).take_error();

  co_return co_await runtime::spawn_blocking(
      [fetched = std::move(*fetched), start, loaded = std::move(loaded),
       cache_file = std::move(sources.cache_file), window = std::move(window)]() mutable {
        return compare_files(std::move(fetched), start, std::move(loaded), cache_file, window);
      });
}

runtime::Task<Result<bool>> check_update_required(std::shared_ptr<Window> window) {
  auto files = co_await get_files_to_update(std::move(window));
  if (!files) co_return std::move(files).take_error();
  co_return !files->empty();
}
