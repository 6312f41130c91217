/*
 * Reports one file check's progress and totals to the window and the bar. Worker threads may call
 * `begin_entry` and `count_to_update` at once, since every count they touch is atomic;
 * `begin_entry` numbers each entry and sends a progress event on every hundredth entry and on the
 * last. `completed` builds the closing payload from the elapsed time and the byte total.
 */
#include "update/file_check_run.h"

#include <cstdio>

#include "update/console_output.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double>(elapsed).count();
}

}  // namespace

FileCheckRun::FileCheckRun(std::uint64_t total_files, std::filesystem::path game_folder,
                           std::chrono::steady_clock::time_point start,
                           std::shared_ptr<Window> window,
                           std::shared_ptr<const ArrivingCache> cache)
    : total_files(total_files),
      game_folder(std::move(game_folder)),
      start(start),
      cache(std::move(cache)),
      progress(total_files),
      window(std::move(window)) {}

void FileCheckRun::begin_entry(const FileInfo& entry) {
  // `fetch_add` returns the count before this entry, so adding one gives its 1-based number: the
  // caller that sees 99 is entry 100 and sends an event.
  auto count = begun.fetch_add(1) + 1;
  if (count % 100 == 0 || count == total_files) {
    Json payload = Json::object();
    payload["current_file"] = entry.path;
    // A `total_files` of 0 would make this ratio non-finite, and that value is what
    // `finite_or_null` is handed.
    payload["progress"] =
        finite_or_null(static_cast<double>(count) / static_cast<double>(total_files) * 100.0);
    payload["current_count"] = count;
    payload["total_files"] = total_files;
    payload["elapsed_time"] = finite_or_null(seconds_since(start));
    // A snapshot only: other threads may be counting at the same moment.
    payload["files_to_update"] = to_update.load();
    auto emitted = window->emit("file_check_progress", payload);
    // A failed event is printed and nothing more; the bar still steps and the check goes on.
    if (!emitted) {
      print_line(stdout, "Error emitting file_check_progress event: " + emitted.error());
    }
  }
  progress.inc(1);
}

void FileCheckRun::count_to_update(std::uint64_t size) {
  to_update.fetch_add(1);
  total_size.fetch_add(size);
}

Json FileCheckRun::completed(std::uint64_t files_to_update) const {
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  auto whole_milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  Json payload = Json::object();
  payload["total_files"] = total_files;
  payload["files_to_update"] = files_to_update;
  payload["total_size"] = total_size.load();
  payload["total_time_seconds"] = static_cast<std::uint64_t>(whole_seconds);
  // Whole milliseconds over the file count: 2500 ms for 1000 files gives 2.5, while the seconds
  // field above truncates the same time to 2.
  payload["average_time_per_file_ms"] =
      finite_or_null(static_cast<double>(whole_milliseconds) / static_cast<double>(total_files));
  return payload;
}
