#include "update/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "runtime/errno_text.h"
#include "runtime/http_client.h"
#include "runtime/task_runtime.h"
#include "runtime/unique_fd.h"
#include "settings/settings.h"
#include "update/console_output.h"
#include "update/path_confinement.h"
#include "update/sha256_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto EVENT_INTERVAL = std::chrono::milliseconds(100);
constexpr auto PAUSE_AFTER_CHUNK = std::chrono::milliseconds(1);
constexpr const char* POOL_FAILURE = "background task failed";
// How far past its record's size a body may run before it is cut.
constexpr std::uint64_t DOWNLOAD_EXCESS_LIMIT = std::uint64_t{64} << 20;

// Closes the written file when the command ends, however it ends.
using OpenFile = UniqueFd;

// Runs `job` (returning a Result) on the blocking pool; a pool that cannot run it gives the
// pool's own error text.
template <class Job>
auto on_blocking_pool(Job job) -> runtime::Task<std::invoke_result_t<Job&>> {
  try {
    co_return co_await runtime::spawn_blocking(std::move(job));
  } catch (...) {
    co_return fail(POOL_FAILURE);
  }
}

Result<void> write_all(int fd, const std::string& chunk) {
  std::size_t written = 0;
  while (written < chunk.size()) {
    ssize_t count = ::write(fd, chunk.data() + written, chunk.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    written += static_cast<std::size_t>(count);
  }
  return ok();
}

// Writes a chunk to the file and feeds it to the file's digest, both at once on the
// blocking pool; a failed write is the answer.
runtime::Task<Result<void>> write_and_hash(int fd, const std::string& chunk, Sha256Stream& digest) {
  try {
    auto outcome =
        co_await runtime::spawn_blocking_together([fd, &chunk] { return write_all(fd, chunk); },
                                                  [&digest, &chunk] {
                                                    digest.update(chunk);
                                                    return true;
                                                  });
    co_return std::move(outcome.first);
  } catch (...) {
    co_return fail(POOL_FAILURE);
  }
}

// As the progress lines print it: two decimals, and NaN or inf for what is not a number.
std::string two_decimals(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return fmt::format("{:.2f}", value);
}

struct DownloadEventNumbers {
  std::string file_name;
  std::uint64_t total_files;
  std::uint64_t current_file_index;
  std::uint64_t total_size;
  std::uint64_t downloaded_size;
};

Json download_progress(const DownloadEventNumbers& numbers, double progress, double speed,
                       std::uint64_t downloaded, Clock::duration elapsed) {
  Json payload = Json::object();
  payload["file_name"] = numbers.file_name;
  payload["progress"] = finite_or_null(progress);
  payload["speed"] = finite_or_null(speed);
  payload["downloaded_bytes"] = numbers.downloaded_size + downloaded;
  payload["total_bytes"] = numbers.total_size;
  payload["total_files"] = numbers.total_files;
  payload["elapsed_time"] = finite_or_null(std::chrono::duration<double>(elapsed).count());
  payload["current_file_index"] = numbers.current_file_index;
  return payload;
}

}  // namespace

std::string readable_speed(std::uint64_t bytes_per_second) {
  if (bytes_per_second < 1024)
    return fmt::format("{:.2f} B", static_cast<double>(bytes_per_second));
  static constexpr const char* units[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes_per_second) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", value, units[unit]);
}

runtime::Task<Result<std::uint64_t>> update_file(std::shared_ptr<AppHandle> app,
                                                 std::shared_ptr<Window> window, FileInfo file_info,
                                                 std::uint64_t total_files,
                                                 std::uint64_t current_file_index,
                                                 std::uint64_t total_size,
                                                 std::uint64_t downloaded_size) {
  return update_file_within(DownloadBounds{}, std::move(app), std::move(window),
                            std::move(file_info), total_files, current_file_index, total_size,
                            downloaded_size);
}

runtime::Task<Result<std::uint64_t>> update_file_within(
    DownloadBounds bounds, std::shared_ptr<AppHandle>, std::shared_ptr<Window> window,
    FileInfo file_info, std::uint64_t total_files, std::uint64_t current_file_index,
    std::uint64_t total_size, std::uint64_t downloaded_size) {
  auto config = load_game_config();
  if (!config) co_return std::move(config).take_error();

  // Nothing is created or fetched for a record that would write outside the game folder.
  auto target = confine_to_folder(config->game_path, file_info.path);
  if (!target) co_return fail("Refusing to write outside the game folder: " + file_info.path);

  if (target->has_parent_path()) {
    auto created = co_await on_blocking_pool([folder = target->parent_path()]() -> Result<void> {
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (error) return fail(error.message());
      return ok();
    });
    if (!created) co_return std::move(created).take_error();
  }

  // No proxy of any kind: downloads go straight to the file server.
  http::Client client(http::ClientOptions{std::nullopt, false});
  http::Request request;
  request.url = file_info.url;
  // A body somewhat longer than the record is written and fails its hash check; one far
  // longer would only fill the disk.
  request.body_limit =
      file_info.size +
      std::min(DOWNLOAD_EXCESS_LIMIT, std::numeric_limits<std::uint64_t>::max() - file_info.size);
  request.stall_limit = bounds.stall_limit;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::move(response).take_error();
  const std::uint64_t total = response->content_length().value_or(file_info.size);

  auto opened = co_await on_blocking_pool([path = *target]() -> Result<OpenFile> {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno_text(errno));
    return OpenFile(fd);
  });
  if (!opened) co_return std::move(opened).take_error();
  OpenFile file = std::move(*opened);

  const DownloadEventNumbers numbers{file_info.path, total_files, current_file_index, total_size,
                                     downloaded_size};
  const auto start = Clock::now();
  auto last = start;
  std::uint64_t downloaded = 0;
  Sha256Stream digest;
  print_line(stdout, "Downloading file: " + file_info.path);

  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return std::move(chunk).take_error();
    if (!*chunk) break;
    // The chunk's write, its hashing and the 1 ms pause run at the same time, and all three
    // end before the next chunk is taken: one after the other they capped the download well
    // below what the connection gives, and hashing the file again at the end took half as
    // long as the download itself.
    const auto chunk_start = Clock::now();
    auto written = co_await write_and_hash(file.get(), **chunk, digest);
    if (!written) co_return std::move(written).take_error();
    if (auto rest = PAUSE_AFTER_CHUNK - (Clock::now() - chunk_start); rest > Clock::duration{}) {
      co_await runtime::sleep_for(rest);
    }
    downloaded += (*chunk)->size();

    auto now = Clock::now();
    if (now - last >= EVENT_INTERVAL || downloaded == total) {
      auto elapsed = now - start;
      auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
      std::uint64_t speed =
          whole_seconds > 0 ? downloaded / static_cast<std::uint64_t>(whole_seconds) : downloaded;
      double progress = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
      print_line(stdout, "Current file: " + file_info.path +
                             ", Download speed: " + readable_speed(speed) +
                             "/s, Progress: " + two_decimals(progress) + "%");
      auto emitted = window->emit(
          "download_progress",
          download_progress(numbers, progress, static_cast<double>(speed), downloaded, elapsed));
      if (!emitted)
        print_line(stdout, "Failed to emit download_progress event: " + emitted.error());
      last = now;
    }
  }

  if (digest.finish_hex() != file_info.hash) {
    co_return fail("Hash mismatch for file: " + file_info.path);
  }

  auto emitted =
      window->emit("download_progress",
                   download_progress(numbers, 100.0, 0.0, downloaded, Clock::now() - start));
  if (!emitted) {
    print_line(stdout, "Failed to emit final download_progress event: " + emitted.error());
  }
  print_line(stdout, "File download completed: " + file_info.path);
  co_return downloaded;
}

runtime::Task<Result<std::vector<std::uint64_t>>> download_all_files(
    std::shared_ptr<AppHandle> app, std::shared_ptr<Window> window,
    std::vector<FileInfo> files_to_update) {
  const std::uint64_t count = files_to_update.size();
  std::uint64_t total_size = 0;
  for (const auto& file : files_to_update) total_size += file.size;

  std::vector<std::uint64_t> received;
  if (count == 0) {
    print_line(stdout, "No files to download");
  } else {
    std::uint64_t downloaded_so_far = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
      auto bytes = co_await update_file(app, window, files_to_update[index], count, index + 1,
                                        total_size, downloaded_so_far);
      if (!bytes) co_return std::move(bytes).take_error();
      downloaded_so_far += *bytes;
      received.push_back(*bytes);
    }
    print_line(stdout, "Download complete for " + std::to_string(count) + " file(s)");
  }
  auto emitted = window->emit("download_complete", nullptr);
  if (!emitted) print_line(stderr, "Failed to emit download_complete event: " + emitted.error());
  co_return received;
}
