#include "update/file_check.h"

#include <cstdio>
#include <memory>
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
// A hash file of 100 000 entries is under 18 MB.
constexpr std::uint64_t HASH_FILE_LIMIT = std::uint64_t{256} << 20;

runtime::Task<Result<FetchedHashFile>> fetch_hash_file(std::string url,
                                                       std::chrono::milliseconds stall_limit) {
  http::Client client;
  http::Request request;
  request.url = std::move(url);
  request.body_limit = HASH_FILE_LIMIT;
  request.stall_limit = stall_limit;
  auto response = co_await client.send(std::move(request));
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

// A run on its way: the hash file, the run's state, where its cache goes and its pass over
// the entries.
struct CheckInProgress {
  CheckInProgress(ServerHashFile hash_file, const std::filesystem::path& game_folder,
                  std::chrono::steady_clock::time_point start, std::shared_ptr<Window> window,
                  std::shared_ptr<const ArrivingCache> cache,
                  Result<std::filesystem::path> cache_path)
      : document(std::move(hash_file)),
        run(document.size(), game_folder, start, std::move(window), std::move(cache)),
        cache_file(std::move(cache_path)),
        pass(document, run, start_saving()) {}

  FileCacheStream* stream() { return saving ? &*saving : nullptr; }
  // The cache is saved while the files are read (see `FileCacheStream`).
  FileCacheStream* start_saving() {
    if (cache_file) saving.emplace(*cache_file, run.total_files);
    return stream();
  }

  ServerHashFile document;
  FileCheckRun run;
  Result<std::filesystem::path> cache_file;
  std::optional<FileCacheStream> saving;
  FileCheckPass pass;
};

// Steps 3 to 8 of a run up to the cache: the body decoded, the settings read and every
// entry's file looked up, each entry decided too once the cache has arrived. Runs on a
// blocking thread, which waits while the worker pool looks up.
Result<std::unique_ptr<CheckInProgress>> look_up(
    FetchedHashFile fetched, std::chrono::steady_clock::time_point start,
    const std::shared_ptr<Window>& window, std::shared_ptr<const ArrivingCache> cache,
    const std::optional<std::filesystem::path>& cache_file) {
  auto document = ServerHashFile::read(std::move(fetched.body));
  if (!document) {
    return fail("error decoding response body for url (" + fetched.url + "): " + document.error());
  }
  auto config = load_game_config();
  if (!config) return std::move(config).take_error();
  print_line(stdout, "Local game path: " + config->game_path.string());
  print_line(stdout, "Attempting to read server hash file");

  if (!document->has_file_list()) return fail("Invalid server hash file format");
  print_line(stdout,
             "Server hash file parsed, " + std::to_string(document->size()) + " files found");
  print_line(stdout, "Starting file comparison");

  auto check = std::make_unique<CheckInProgress>(
      std::move(*document), config->game_path, start, window, std::move(cache),
      cache_file ? Result<std::filesystem::path>(*cache_file) : cache_file_path());
  auto looked_up = check->pass.look_up();
  if (!looked_up) return std::move(looked_up).take_error();
  return check;
}

// The rest of a run, once its cache is in: each entry decided, the files read that need it,
// and the cache saved. Runs on a blocking thread, which waits while the worker pool decides.
Result<std::vector<FileInfo>> decide(std::unique_ptr<CheckInProgress> check) {
  auto& run = check->run;
  auto findings = check->pass.finish();
  if (!findings) return std::move(findings).take_error();
  run.progress.finish_with_message("File comparison completed");

  // A cache that this run left as it was loaded, from a file that already holds exactly what
  // saving it would write, is not written again: writing the same bytes afresh costs more
  // than the whole check on a large installation. Whether the save could have begun is still
  // asked, so that a folder that refuses it is reported as before.
  auto* stream = check->stream();
  Result<void> saved =
      stream != nullptr
          ? stream->finish(
                run.cache->or_empty(), [&] { return findings->hashed(); }, run.cache->as_saved())
          : Result<void>(fail(check->cache_file.error()));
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
  // The cache is read while the hash file is fetched and its entries' files are looked up:
  // each is large for a large installation, and the lookup needs nothing of the cache. The
  // entries looked up once the cache is in are decided in the same pass. The cache is
  // awaited on every way out, and a run that ends early drops it unseen.
  auto cache = std::make_shared<ArrivingCache>();
  auto loading =
      runtime::start_blocking([file = sources.cache_file, cache] { cache->put(load_cache(file)); });
  auto fetched = co_await fetch_hash_file(url, sources.stall_limit);
  if (!fetched) {
    co_await loading.result();
    co_return std::move(fetched).take_error();
  }
  auto check = co_await runtime::spawn_blocking([fetched = std::move(*fetched), start,
                                                 window = std::move(window), cache,
                                                 &cache_file = sources.cache_file]() mutable {
    return look_up(std::move(fetched), start, window, cache, cache_file);
  });
  co_await loading.result();
  if (!check) co_return std::move(check).take_error();

  co_return co_await runtime::spawn_blocking(
      [check = std::move(*check)]() mutable { return decide(std::move(check)); });
}

runtime::Task<Result<bool>> check_update_required(std::shared_ptr<Window> window) {
  auto files = co_await get_files_to_update(std::move(window));
  if (!files) co_return std::move(files).take_error();
  co_return !files->empty();
}
