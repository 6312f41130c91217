#include "update/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <limits>
#include <utility>

#include "runtime/blocking_pool.h"
#include "runtime/file_read_ring.h"
#include "runtime/http_client.h"
#include "runtime/huge_pages.h"
#include "runtime/task_runtime.h"
#include "settings/service_config.h"
#include "settings/settings.h"
#include "update/console_output.h"
#include "update/file_check_pass.h"
#include "update/file_hash.h"
#include "update/path_confinement.h"
#include "update/server_hash_file.h"

namespace {

struct LocalFile {
  // Only a regular file is read: a pipe without a writer would hold the opening forever,
  // and a device such as /dev/zero reads without end.
  bool regular = false;
  std::uint64_t size = 0;
  // None when the stamp does not fit this platform's clock.
  std::optional<FileTime> modified;
};

LocalFile local_file(const struct stat& info) {
  LocalFile file{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size), std::nullopt};
  constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (info.st_mtim.tv_sec > -limit && info.st_mtim.tv_sec < limit) {
    file.modified = FileTime(std::chrono::duration_cast<FileTime::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) +
        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  }
  return file;
}

// The entry's file, below the game folder's descriptor; the empty path names the folder.
const char* name_below_folder(const FileInfo& entry) {
  return entry.path.empty() ? "." : entry.path.c_str();
}

std::optional<LocalFile> read_metadata(const FileInfo& entry, const FileCheckRun& run) {
  struct stat info;
  if (::fstatat(run.game_folder_fd, name_below_folder(entry), &info, 0) != 0) return std::nullopt;
  return local_file(info);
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

std::optional<FileInfo> to_update(const FileInfo& entry, FileCheckRun& run) {
  run.to_update.fetch_add(1);
  run.total_size.fetch_add(entry.size);
  return entry;
}

// The file was hashed: its new cache entry goes to `hashed`, and it is to update unless the
// hash is the server's.
std::optional<FileInfo> remember_hash(const FileInfo& entry, FileCheckRun& run, std::string hash,
                                      std::optional<FileTime> modified,
                                      std::optional<CachedFileInfo>& hashed) {
  bool same = hash == entry.hash;
  hashed = CachedFileInfo{std::move(hash), modified.value_or(std::chrono::system_clock::now())};
  if (same) return std::nullopt;
  return to_update(entry, run);
}

// The hash cache is read on a blocking thread while the hash file is fetched and read: both
// are large for a large installation, and neither needs the other. A run that ends early
// drops what was read unseen.
std::future<Result<LoadedFileCache>> start_loading_cache(
    std::optional<std::filesystem::path> file) {
  std::promise<Result<LoadedFileCache>> promise;
  auto loaded = promise.get_future();
  runtime::blocking_pool().submit([promise = std::move(promise), file = std::move(file)]() mutable {
    try {
      auto path = file ? Result<std::filesystem::path>(*file) : cache_file_path();
      promise.set_value(path ? load_file_cache_as_saved(*path)
                             : Result<LoadedFileCache>(fail(path.error())));
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  return loaded;
}

// Steps 3 to 11 of a run: from the decoding of the body to the saved cache. Runs on a
// blocking thread, which waits while the worker pool examines the entries.
Result<std::vector<FileInfo>> compare_files(std::string body, const std::string& url,
                                            std::chrono::steady_clock::time_point start,
                                            std::future<Result<LoadedFileCache>> pending_cache,
                                            const std::optional<std::filesystem::path>& cache_file,
                                            const std::shared_ptr<Window>& window) {
  auto document = ServerHashFile::read(std::move(body));
  if (!document) {
    return fail("error decoding response body for url (" + url + "): " + document.error());
  }
  auto config = load_game_config();
  if (!config) return std::move(config).take_error();
  print_line(stdout, "Local game path: " + config->game_path.string());
  print_line(stdout, "Attempting to read server hash file");

  if (!document->has_file_list()) return fail("Invalid server hash file format");
  const std::size_t total = document->size();
  print_line(stdout, "Server hash file parsed, " + std::to_string(total) + " files found");
  print_line(stdout, "Starting file comparison");

  auto loaded = pending_cache.get();
  bool as_saved = loaded && loaded->as_saved;
  FileCheckRun run(total, config->game_path, start, loaded ? std::move(loaded->cache) : FileCache{},
                   window);

  // The cache is saved while the entries are examined (see `FileCacheStream`).
  auto path = cache_file ? Result<std::filesystem::path>(*cache_file) : cache_file_path();
  std::optional<FileCacheStream> stream;
  if (path) {
    stream.emplace(*path, run.cache, cache_stream_parts(*document), document->size());
  }
  auto findings = examine_entries(*document, run, stream ? &*stream : nullptr);
  if (!findings) return std::move(findings).take_error();
  run.progress.finish_with_message("File comparison completed");
  std::vector<FileInfo> answer = std::move(findings->to_update);

  // A cache that this run left as it was loaded, from a file that already holds exactly what
  // saving it would write, is not written again: writing the same bytes afresh costs more
  // than the whole check on a large installation. Whether the save could have begun is still
  // asked, so that a folder that refuses it is reported as before.
  Result<void> saved =
      stream ? stream->finish(findings->hashed, as_saved) : Result<void>(fail(path.error()));
  if (!saved) print_line(stderr, "Failed to save cache to disk: " + saved.error());
  print_line(stdout,
             "File comparison completed. Files to update: " + std::to_string(answer.size()));
  (void)run.window->emit("file_check_completed", file_check_completed(run, answer.size()));
  // On a large installation, what the run leaves (the hash file, the cache, the new entries)
  // takes a while to free: another thread frees it while the answer goes out. Without a
  // thread to be had, it is freed here.
  try {
    runtime::blocking_pool().submit([document = std::move(*document),
                                     findings = std::move(*findings),
                                     cache = std::move(run.cache)] {});
  } catch (const std::exception&) {
  }
  return answer;
}

}  // namespace

FileCheckRun::FileCheckRun(std::uint64_t total_files, std::filesystem::path game_folder,
                           std::chrono::steady_clock::time_point start, FileCache cache,
                           std::shared_ptr<Window> window)
    : total_files(total_files),
      game_folder(std::move(game_folder)),
      game_folder_fd(::open(this->game_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      start(start),
      cache(std::move(cache)),
      progress(total_files),
      window(std::move(window)) {}

FileCheckRun::~FileCheckRun() {
  if (game_folder_fd >= 0) ::close(game_folder_fd);
}

std::optional<FileInfo> check_file_entry(const FileInfo& entry, FileCheckRun& run,
                                         std::optional<CachedFileInfo>& hashed,
                                         std::optional<PendingDigest>* pending) {
  const bool inside = stays_inside_folder(entry.path);

  auto count = run.begun.fetch_add(1) + 1;
  if (count % 100 == 0 || count == run.total_files) {
    auto emitted = run.window->emit("file_check_progress", file_check_progress(entry, count, run));
    if (!emitted)
      print_line(stdout, "Error emitting file_check_progress event: " + emitted.error());
  }
  run.progress.inc(1);

  // A path from the service that would leave the game folder names no file of ours.
  if (!inside) return std::nullopt;
  auto local_path = [&] { return *confine_to_folder(run.game_folder, entry.path); };

  // The cache can vouch for the file only when it holds the server's hash for this path;
  // then the file's time decides, and one metadata read settles most files.
  auto cached = run.cache.find(entry.path);
  if (cached != run.cache.end() && cached->second.hash == entry.hash) {
    auto local = read_metadata(entry, run);
    if (!local) return to_update(entry, run);
    if (local->modified && cached->second.last_modified == *local->modified) return std::nullopt;
    if (!local->regular || local->size != entry.size) return to_update(entry, run);
    PendingDigest digest{entry, local_path(), local->modified};
    if (pending != nullptr && local->size >= OWN_TURN_FILE_SIZE) {
      *pending = std::move(digest);
      return std::nullopt;
    }
    return finish_pending_digest(digest, run, hashed);
  }

  // A small file is only looked at now; it is read later, with the others of its batch.
  if (pending != nullptr && FileReadRing::for_this_thread() != nullptr) {
    struct stat info;
    if (::fstatat(run.game_folder_fd, name_below_folder(entry), &info, 0) != 0) {
      return to_update(entry, run);
    }
    LocalFile local = local_file(info);
    if (!local.regular || local.size != entry.size) return to_update(entry, run);
    // A large one gets its turn from what was just read, without opening it here.
    const bool small = local.size < BATCH_READ_FILE_SIZE;
    if (S_ISREG(info.st_mode) && (small || local.size >= OWN_TURN_FILE_SIZE)) {
      *pending = PendingDigest{entry, local_path(), local.modified, small};
      return std::nullopt;
    }
  }

  // Otherwise its metadata and, when the size agrees, its content come through one opening
  // (without waiting, should the entry name a pipe), which spares looking the path up twice.
  int fd =
      ::openat(run.game_folder_fd, name_below_folder(entry), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return to_update(entry, run);
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return to_update(entry, run);
  }
  LocalFile local = local_file(info);
  if (!local.regular || local.size != entry.size) {
    ::close(fd);
    return to_update(entry, run);
  }
  if (pending != nullptr && S_ISREG(info.st_mode) && local.size >= OWN_TURN_FILE_SIZE) {
    ::close(fd);
    *pending = PendingDigest{entry, local_path(), local.modified};
    return std::nullopt;
  }
  auto digest = stream_descriptor_digest(fd, info);
  ::close(fd);
  auto* file = std::get_if<FileDigest>(&digest);
  if (file == nullptr) return to_update(entry, run);
  return remember_hash(entry, run, std::move(file->hex), local.modified, hashed);
}

std::optional<FileInfo> finish_pending_digest(const PendingDigest& pending, FileCheckRun& run,
                                              std::optional<CachedFileInfo>& hashed) {
  auto hash = file_sha256_hex(pending.local_path);
  if (!hash) return to_update(pending.entry, run);
  return remember_hash(pending.entry, run, std::move(*hash), pending.modified, hashed);
}

namespace {

// The memory that one thread reads a batch's small files into, kept for the next batch: on a
// virtual machine, fresh memory costs more than reading into it.
constexpr std::size_t BATCH_READ_AREA = 2 << 20;
static_assert(BATCH_READ_FILE_SIZE < BATCH_READ_AREA);

unsigned char* batch_read_area() {
  static thread_local HugePageArea area = huge_page_area(BATCH_READ_AREA);
  return area.get();
}

}  // namespace

std::vector<EntryDecision> finish_batched_digests(const std::vector<PendingDigest>& pending,
                                                  FileCheckRun& run) {
  std::vector<EntryDecision> decided(pending.size());
  auto alone = [&](std::size_t i) {
    decided[i].update = finish_pending_digest(pending[i], run, decided[i].hashed);
  };
  auto* ring = FileReadRing::for_this_thread();
  unsigned char* area = batch_read_area();
  std::vector<FileReadRing::Read> reads;
  reads.reserve(FileReadRing::MOST_AT_ONCE);
  for (std::size_t first = 0; first < pending.size();) {
    // As many as the area and one submission hold. One more byte than the size is asked
    // for, to see a file that has grown since.
    std::size_t used = 0, end = first;
    reads.clear();
    for (; end < pending.size() && reads.size() < FileReadRing::MOST_AT_ONCE; ++end) {
      auto capacity = static_cast<std::size_t>(pending[end].entry.size) + 1;
      if (used + capacity > BATCH_READ_AREA) break;
      reads.push_back(
          FileReadRing::Read{name_below_folder(pending[end].entry), area + used, capacity, 0});
      used += capacity;
    }
    bool read = ring != nullptr && area != nullptr && ring->read_all(run.game_folder_fd, reads);
    for (std::size_t i = first; i < end; ++i) {
      const auto& file = reads[i - first];
      if (!read || file.result != static_cast<ssize_t>(pending[i].entry.size)) {
        alone(i);
        continue;
      }
      Sha256Stream digest;
      digest.update(file.buffer, static_cast<std::size_t>(file.result));
      decided[i].update = remember_hash(pending[i].entry, run, digest.finish_hex(),
                                        pending[i].modified, decided[i].hashed);
    }
    first = end;
  }
  return decided;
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
  auto cache_loaded = start_loading_cache(sources.cache_file);
  http::Client client;
  auto response = co_await client.get(url);
  if (!response) co_return std::move(response).take_error();
  auto body = co_await response->bytes();
  if (!body) co_return std::move(body).take_error();

  co_return co_await runtime::spawn_blocking([body = std::move(*body), url = response->url(), start,
                                              cache_loaded = std::move(cache_loaded),
                                              cache_file = std::move(sources.cache_file),
                                              window = std::move(window)]() mutable {
    return compare_files(std::move(body), url, start, std::move(cache_loaded), cache_file, window);
  });
}

runtime::Task<Result<bool>> check_update_required(std::shared_ptr<Window> window) {
  auto files = co_await get_files_to_update(std::move(window));
  if (!files) co_return std::move(files).take_error();
  co_return !files->empty();
}
