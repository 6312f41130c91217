#include "update/file_check_pass.h"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <span>

#include "runtime/unique_fd.h"
#include "update/entry_examination.h"
#include "update/file_digests.h"
#include "update/worker_pool.h"

namespace {

// Handing entries out one by one would cost as much as the metadata read that settles most.
std::size_t batch_size(std::size_t total) {
  auto per_worker = total / (worker_pool::concurrency() * 16);
  return std::clamp<std::size_t>(per_worker, 1, 64);
}

// An entry that only its file's digest can settle.
struct Waiting {
  std::size_t index;
  FileInfo entry;
  std::optional<FileTime> modified;
};

}  // namespace

Result<FileCheckFindings> examine_entries(const ServerHashFile& document, FileCheckRun& run,
                                          FileCacheStream* stream) {
  const std::size_t total = document.size();
  // Whether each entry is to update; each is written by the one thread that decides it.
  std::vector<unsigned char> to_update(total, 0);

  // First, what the path, the metadata and the cache tell.
  const UniqueFd game_folder(::open(run.game_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::size_t step = batch_size(total);
  std::vector<std::vector<Waiting>> waiting_by_batch((total + step - 1) / step);
  std::size_t next_batch = 0;
  auto examined = worker_pool::for_each_item<std::size_t>(
      [&]() -> std::optional<std::size_t> {
        if (next_batch == waiting_by_batch.size()) return std::nullopt;
        return next_batch++;
      },
      [&](std::size_t& batch) -> Result<void> {
        FileInfo entry;
        for (auto i = batch * step; i < std::min(total, (batch + 1) * step); ++i) {
          read_hash_file_entry(document.entry_text(i), entry);
          run.begin_entry(entry);
          auto examination = examine_entry(entry, game_folder.get(), run.cache);
          if (examination.verdict == EntryExamination::Verdict::ToDownload) {
            to_update[i] = 1;
            run.count_to_update(entry);
          } else if (examination.verdict == EntryExamination::Verdict::NeedsDigest) {
            waiting_by_batch[batch].push_back(Waiting{i, entry, examination.modified});
          }
        }
        return ok();
      });
  if (!examined) return std::move(examined).take_error();

  // Then the digests, each file decided as its digest arrives.
  std::vector<Waiting> waiting;
  for (auto& batch : waiting_by_batch) {
    for (auto& one : batch) waiting.push_back(std::move(one));
  }
  waiting_by_batch = {};
  std::vector<FileToDigest> files;
  files.reserve(waiting.size());
  for (const auto& one : waiting) files.push_back(FileToDigest{one.entry.path, one.entry.size});
  std::vector<DigestOutcome> digests(waiting.size());
  std::vector<std::optional<CacheUpdate>> hashed(waiting.size());
  auto digested = digest_files(
      run.game_folder, files, digests, [&](std::span<const std::size_t> numbers) -> Result<void> {
        std::vector<const CacheUpdate*> made;
        made.reserve(numbers.size());
        for (auto number : numbers) {
          const auto& one = waiting[number];
          auto* digest = std::get_if<FileDigest>(&digests[number]);
          // A file that could not be read is to update, and the cache is not changed.
          bool same = digest != nullptr && digest->hex == one.entry.hash;
          if (digest != nullptr) {
            auto when = one.modified.value_or(std::chrono::system_clock::now());
            made.push_back(&hashed[number].emplace(one.entry.path,
                                                   CachedFileInfo{std::move(digest->hex), when}));
          }
          if (!same) {
            to_update[one.index] = 1;
            run.count_to_update(one.entry);
          }
        }
        if (stream != nullptr) stream->add(made);
        return ok();
      });
  if (!digested) return std::move(digested).take_error();

  FileCheckFindings findings;
  FileInfo entry;
  for (std::size_t i = 0; i < total; ++i) {
    if (!to_update[i]) continue;
    read_hash_file_entry(document.entry_text(i), entry);
    findings.to_update.push_back(entry);
  }
  // Moved whole, so that the entries stay where the stream saw them.
  findings.held = std::move(hashed);
  for (auto& update : findings.held) {
    if (update) findings.hashed.push_back(&*update);
  }
  return findings;
}
