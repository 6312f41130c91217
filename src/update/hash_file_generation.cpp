/*
 * Builds the hash file of a game installation. `generate_hash_file` loads the game path and moves
 * the work onto a blocking thread. There, `generate` lists the files with `list_hashing_items`,
 * digests them with `digest_files`, and hands each digest to `process_file_entry`. The workers
 * share one `HashFileRun`: its entries are guarded by `entries_mutex`, its counters are atomic,
 * and its progress bar and window report each file. A walk error stops the run before hashing.
 * Otherwise the entries are turned into text by `hash_file_text` and replace `hash-file.json` in
 * the game folder.
 */
#include "update/hash_file_generation.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <variant>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "runtime/atomic_file.h"
#include "runtime/http_charset.h"
#include "runtime/log.h"
#include "runtime/task_runtime.h"
#include "settings/service_config.h"
#include "settings/settings.h"
#include "update/console_output.h"
#include "update/elapsed_format.h"
#include "update/file_digests.h"

namespace {

constexpr std::string_view LOG_TARGET = "wrenfall";

Json hash_file_progress(const std::string& current_file, std::uint64_t processed,
                        std::uint64_t total, std::uint64_t total_size) {
  Json payload = Json::object();
  payload["current_file"] = current_file;
  // Percentage of files done; for example, 3 of 12 files gives 25.0. When `total` is 0 the
  // quotient is not finite.
  payload["progress"] =
      finite_or_null(static_cast<double>(processed) / static_cast<double>(total) * 100.0);
  payload["processed_files"] = processed;
  payload["total_files"] = total;
  payload["total_size"] = total_size;
  return payload;
}

struct GenerationOutcome {
  std::uint64_t processed = 0;
  std::uint64_t total_size = 0;
};

// Everything from the walk to the written file; runs on a blocking thread, since the walk
// and the wait for the worker pool block.
Result<GenerationOutcome> generate(const std::filesystem::path& game_folder,
                                   const std::filesystem::path& output_path,
                                   std::shared_ptr<Window> window) {
  auto file_server_url = get_config_value("FILE_SERVER_URL");
  if (!file_server_url) return std::move(file_server_url).take_error();

  HashFileRun run;
  run.game_folder = game_folder;
  // The excluded prefixes are copied into a set, which `is_excluded_path` tests against each
  // walked entry.
  for (auto prefix : EXCLUDED_PATHS) run.excluded.emplace(prefix);
  run.file_server_url = std::move(*file_server_url);
  run.window = std::move(window);

  // Also sets `run.total`, which the progress bar and every progress event use as their length.
  auto items = list_hashing_items(game_folder, run.excluded, run.total);
  logging::info(LOG_TARGET, "Total files to process: {}", run.total);
  run.progress = std::make_unique<ProgressBar>(run.total);
  run.entries.reserve(items.size());

  // A folder that could not be read ends the run before anything is hashed.
  auto walk_error = std::find_if(items.begin(), items.end(),
                                 [](const HashingItem& item) { return item.error.has_value(); });
  Result<void> hashed = ok();
  if (walk_error != items.end()) {
    hashed = *walk_error->error;
  } else {
    std::vector<FileToDigest> files;
    files.reserve(items.size());
    // The pointers point into the paths held by `items`, so `items` must not change while
    // `digest_files` uses `files`.
    for (const auto& item : items) files.push_back(FileToDigest{item.path.c_str(), item.size});
    // The callback gets indexes into `items` and the digest of each, in matching order. The first
    // entry that fails makes the callback return that failure to `digest_files`.
    hashed = digest_files(game_folder, files,
                          [&](std::span<const std::size_t> numbers,
                              std::span<DigestOutcome> digests) -> Result<void> {
                            for (std::size_t k = 0; k < numbers.size(); ++k) {
                              auto processed =
                                  process_file_entry(items[numbers[k]], digests[k], run);
                              if (!processed) return processed;
                            }
                            return ok();
                          });
  }
  if (!hashed) {
    logging::error(LOG_TARGET, "Error during file processing: {}", hashed.error());
    return std::move(hashed).take_error();
  }
  // Reached only when every item was processed without a failure.
  run.progress->finish_with_message("File processing completed");
  logging::info(LOG_TARGET, "Generating JSON");

  std::string document;
  {
    // Taken for the read of `entries`, which the workers fill under the same mutex.
    std::lock_guard lock(run.entries_mutex);
    document = hash_file_text(run.entries);
  }
  logging::info(LOG_TARGET, "Writing hash file");
  // Written beside and renamed into place: a failed write leaves the previous file whole.
  auto written = replace_file_contents(output_path, document);
  if (!written) return std::move(written).take_error();
  // The atomic counters are read once the digests are all done, so they hold the final totals.
  return GenerationOutcome{run.processed.load(), run.total_size.load()};
}

}  // namespace

// `lexically_relative` works on the text alone, without asking the file system. For example,
// `/g/KVGame/a.upk` under `/g` gives `KVGame/a.upk`. The folder itself comes out as "." and
// becomes empty. Backslashes are turned into "/" as well, since `generic_string` keeps them where
// they are not separators.
std::string relative_game_path(const std::filesystem::path& path,
                               const std::filesystem::path& game_folder) {
  auto text = path.lexically_relative(game_folder).generic_string();
  if (text == ".") text.clear();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Exclusion only decides what is listed; the walk still descends into excluded folders, and each
// entry below them is tested on its own. For example, "KVGame" and "Launcher.exe" are both
// excluded as top-level names, while "KVGame/a.upk" is kept.
bool is_excluded_path(const std::filesystem::path& path, const std::filesystem::path& game_folder,
                      const ExclusionSet& excluded) {
  auto relative = relative_game_path(path, game_folder);
  if (relative.empty()) return true;
  if (relative.find('/') == std::string::npos) return true;
  return std::any_of(excluded.begin(), excluded.end(), [&relative](const std::string& prefix) {
    // A byte-wise prefix test; a relative path shorter than the prefix compares unequal.
    return relative.compare(0, prefix.size(), prefix) == 0;
  });
}

// Walks the folder on this thread first, keeping error items in place. It then looks at the
// entries in parallel, each index written by one task only, and finally gathers the listed items
// in walk order.
std::vector<HashingItem> list_hashing_items(const std::filesystem::path& game_folder,
                                            const ExclusionSet& excluded, std::uint64_t& counted) {
  std::vector<GameFolderWalk::Item> walked;
  GameFolderWalk walk(game_folder);
  while (auto item = walk.next()) walked.push_back(std::move(*item));

  // What each entry is, asked of the file system for all of them at once.
  std::vector<HashingItem> items(walked.size());
  // Byte flags rather than `vector<bool>`: parallel tasks write neighbouring elements, and packed
  // bits would make those writes race.
  std::vector<unsigned char> listed(walked.size(), 0), counts(walked.size(), 0);
  // A grain of 16 entries per task, so the per-entry `stat` calls are spread across the pool.
  oneapi::tbb::parallel_for(
      oneapi::tbb::blocked_range<std::size_t>(0, walked.size(), 16),
      [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
        for (auto i = range.begin(); i != range.end(); ++i) {
          if (auto* error = std::get_if<Error>(&walked[i])) {
            items[i].error = *error;
            listed[i] = 1;
            continue;
          }
          const auto& entry = std::get<GameFolderWalk::Entry>(walked[i]);
          // An excluded entry is neither listed nor counted.
          if (is_excluded_path(entry.path, game_folder, excluded)) continue;
          // Counts only entries that are plain files themselves. A link to a file is hashed below
          // but not counted here.
          counts[i] = entry.own_type == std::filesystem::file_type::regular;
          // A link to a file is hashed like the file; a link to a folder, a broken link or an
          // entry that cannot be asked about is not a file.
          struct stat info;
          // `stat` follows links, so the size recorded is that of the link's target.
          if (::stat(entry.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
          items[i].path = entry.path;
          items[i].relative = relative_game_path(entry.path, game_folder);
          items[i].size = static_cast<std::uint64_t>(info.st_size);
          listed[i] = 1;
        }
      });
  // Summed after the parallel loop, so no task shares a counter.
  counted = 0;
  for (auto count : counts) counted += count;

  std::vector<HashingItem> work;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (listed[i]) work.push_back(std::move(items[i]));
  }
  return work;
}

Result<void> process_file_entry(const HashingItem& item, DigestOutcome& digest, HashFileRun& run) {
  // An error item yields its error; `generate` stops before hashing when one exists, so this is
  // reached only by other callers.
  if (item.error) return *item.error;
  const auto& relative = item.relative;
  // A name that is not UTF-8 cannot be written into the hash file as it is; listing it
  // under a changed name would publish a file nobody can find.
  if (http::utf8_lossy(relative) != relative) {
    return fail("File path is not valid UTF-8: " + http::utf8_lossy(relative));
  }
  logging::info(LOG_TARGET, "Processing file: {}", relative);

  if (auto* error = std::get_if<FileDigestError>(&digest)) {
    // Become a pipe or a device since the walk: left out, as the walk leaves them out.
    if (error->failure == DigestFailure::NotAFile) return ok();
    return fail(error->text);
  }
  auto& file = std::get<FileDigest>(digest);

  {
    std::lock_guard lock(run.entries_mutex);
    // The download address is the server URL, then "/files/", then the relative path. For example,
    // URL `S` and `KVGame/a.upk` give `S/files/KVGame/a.upk`. Entries are kept in the order they
    // are appended; nothing here sorts them.
    run.entries.push_back(FileInfo{relative, std::move(file.hex), file.size,
                                   run.file_server_url + "/files/" + relative});
  }
  run.total_size.fetch_add(file.size);
  // `fetch_add` returns the old count, so adding 1 gives this file's number in the run.
  auto processed = run.processed.fetch_add(1) + 1;
  run.progress->set_position(processed);

  // `total_size` may already include bytes added by other workers since this file's own addition.
  auto emitted =
      run.window->emit("hash_file_progress",
                       hash_file_progress(relative, processed, run.total, run.total_size.load()));
  // A failed event fails this entry like a digest error would.
  if (!emitted) return std::move(emitted).take_error();
  return ok();
}

runtime::Task<Result<std::string>> generate_hash_file(std::shared_ptr<Window> window) {
  auto start = std::chrono::steady_clock::now();
  auto config = load_game_config();
  if (!config) co_return std::move(config).take_error();
  auto game_folder = config->game_path;
  logging::info(LOG_TARGET, "Game path: {}", game_folder.string());
  // The hash file is written inside the folder it describes. It is not excluded by name, but it
  // lies directly in the game folder, so `is_excluded_path` leaves it out of later runs.
  auto output_path = game_folder / "hash-file.json";
  logging::info(LOG_TARGET, "Output path: {}", output_path.string());

  // The lambda holds its own copies of the paths and takes over the window pointer, so the
  // blocking thread does not depend on this coroutine's locals.
  auto outcome = co_await runtime::spawn_blocking(
      [game_folder, output_path, window = std::move(window)]() mutable {
        return generate(game_folder, output_path, std::move(window));
      });
  if (!outcome) co_return std::move(outcome).take_error();

  // The elapsed time runs from before the configuration was loaded, so it includes the walk and
  // the write.
  auto elapsed = format_elapsed(std::chrono::steady_clock::now() - start);
  logging::info(LOG_TARGET, "Hash file generation completed in {}", elapsed);
  logging::info(LOG_TARGET, "Total files processed: {}", outcome->processed);
  logging::info(LOG_TARGET, "Total size: {} bytes", outcome->total_size);
  co_return "Hash file generated successfully. Processed " + std::to_string(outcome->processed) +
      " files with a total size of " + std::to_string(outcome->total_size) + " bytes in " + elapsed;
}
