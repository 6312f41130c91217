#include "update/file_check_pass.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

#include "update/worker_pool.h"

namespace {

// Handing entries out one by one would cost as much as the metadata read that settles most.
std::size_t batch_size(std::size_t total) {
  auto per_worker = total / (worker_pool::concurrency() * 16);
  return std::clamp<std::size_t>(per_worker, 1, 64);
}

template <class T>
using Numbered = std::pair<std::size_t, T>;  // entry index → finding

struct Findings {
  std::vector<Numbered<FileInfo>> to_update;
  std::vector<Numbered<CacheUpdate>> hashed;

  void add(std::size_t index, const FileInfo& entry, std::optional<FileInfo> update,
           std::optional<CachedFileInfo> hashed_now) {
    if (update) to_update.emplace_back(index, std::move(*update));
    if (hashed_now) hashed.emplace_back(index, CacheUpdate(entry.path, std::move(*hashed_now)));
  }
};

struct Pending {
  std::size_t index;
  PendingDigest digest;
};

bool smaller(const Pending& a, const Pending& b) {
  return a.digest.entry.size < b.digest.entry.size;
}

// Large files waiting for a worker (a heap, largest on top) and what their digests found.
struct OwnTurns {
  std::mutex mutex;
  std::vector<Pending> waiting;
  Findings found;

  void add(Pending pending) {
    std::lock_guard lock(mutex);
    waiting.push_back(std::move(pending));
    std::push_heap(waiting.begin(), waiting.end(), smaller);
  }
  bool empty() {
    std::lock_guard lock(mutex);
    return waiting.empty();
  }
  std::optional<Pending> take() {
    std::lock_guard lock(mutex);
    if (waiting.empty()) return std::nullopt;
    std::pop_heap(waiting.begin(), waiting.end(), smaller);
    Pending largest = std::move(waiting.back());
    waiting.pop_back();
    return largest;
  }
};

// A batch of entries, by number, or one large file.
using Turn = std::variant<std::size_t, Pending>;

template <class T>
void sort_by_entry(std::vector<Numbered<T>>& list) {
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Calls `visit` on every finding of one kind in entry order: the batches' are in order, each
// batch in turn, and the large files' (sorted) are put in their places.
template <class T, class Visit>
void in_entry_order(std::vector<Findings>& batches, std::vector<Numbered<T>> Findings::*list,
                    Findings& own_turns, Visit&& visit) {
  auto& late = own_turns.*list;
  auto next_late = late.begin();
  for (auto& batch : batches) {
    for (auto& numbered : batch.*list) {
      for (; next_late != late.end() && next_late->first < numbered.first; ++next_late) {
        visit(*next_late);
      }
      visit(numbered);
    }
  }
  for (; next_late != late.end(); ++next_late) visit(*next_late);
}

}  // namespace

std::size_t cache_stream_parts(const ServerHashFile& document) {
  const std::size_t step = batch_size(document.size());
  // One per batch, and the large files' last.
  return (document.size() + step - 1) / step + 1;
}

Result<FileCheckFindings> examine_entries(const ServerHashFile& document, FileCheckRun& run,
                                          FileCacheStream* stream) {
  const std::size_t total = document.size();
  const std::size_t step = batch_size(total);
  std::vector<Findings> batches(cache_stream_parts(document) - 1);
  std::size_t next_batch = 0;
  OwnTurns own_turns;

  auto next = [&]() -> std::optional<Turn> {
    if (auto pending = own_turns.take()) return Turn(std::move(*pending));
    if (next_batch == batches.size()) return std::nullopt;
    return Turn(next_batch++);
  };
  auto work = [&](Turn& turn) -> Result<void> {
    if (auto* pending = std::get_if<Pending>(&turn)) {
      std::optional<CachedFileInfo> hashed;
      auto update = finish_pending_digest(pending->digest, run, hashed);
      std::lock_guard lock(own_turns.mutex);
      own_turns.found.add(pending->index, pending->digest.entry, std::move(update),
                          std::move(hashed));
      return ok();
    }
    const std::size_t batch = std::get<std::size_t>(turn);
    auto& found = batches[batch];
    FileInfo entry;
    std::vector<PendingDigest> with_batch;
    std::vector<std::size_t> with_batch_index;
    for (auto i = batch * step; i < std::min(total, (batch + 1) * step); ++i) {
      read_hash_file_entry(document.entry_text(i), entry);
      std::optional<CachedFileInfo> hashed;
      std::optional<PendingDigest> pending;
      auto update = check_file_entry(entry, run, hashed, &pending);
      if (pending && pending->with_batch) {
        with_batch.push_back(std::move(*pending));
        with_batch_index.push_back(i);
      } else if (pending) {
        own_turns.add(Pending{i, std::move(*pending)});
      } else {
        found.add(i, entry, std::move(update), std::move(hashed));
      }
    }
    if (!with_batch.empty()) {
      auto decided = finish_batched_digests(with_batch, run);
      for (std::size_t k = 0; k < decided.size(); ++k) {
        found.add(with_batch_index[k], with_batch[k].entry, std::move(decided[k].update),
                  std::move(decided[k].hashed));
      }
      // Each batch's findings stay in entry order.
      sort_by_entry(found.to_update);
      sort_by_entry(found.hashed);
    }
    if (stream != nullptr) stream->add_part(batch, found.hashed);
    return ok();
  };
  // A large file found in one of the last batches may arrive after the pool has taken its
  // last turn: another round takes those.
  do {
    auto examined = worker_pool::for_each_item<Turn>(next, work);
    if (!examined) return std::move(examined).take_error();
  } while (!own_turns.empty());
  // Sorted before the stream holds them: it keeps where each entry is.
  sort_by_entry(own_turns.found.to_update);
  sort_by_entry(own_turns.found.hashed);
  if (stream != nullptr) stream->add_part(batches.size(), own_turns.found.hashed);

  FileCheckFindings findings;
  in_entry_order(batches, &Findings::to_update, own_turns.found, [&](Numbered<FileInfo>& file) {
    findings.to_update.push_back(std::move(file.second));
  });
  // The new cache entries stay where the workers made them: on a large installation, moving
  // them into one list would take fresh memory for each, which costs more than the move.
  std::size_t hashed = own_turns.found.hashed.size();
  for (auto& batch : batches) hashed += batch.hashed.size();
  findings.hashed.reserve(hashed);
  in_entry_order(batches, &Findings::hashed, own_turns.found,
                 [&](Numbered<CacheUpdate>& update) { findings.hashed.push_back(&update.second); });
  findings.held.reserve(batches.size() + 1);
  for (auto& batch : batches) findings.held.push_back(std::move(batch.hashed));
  findings.held.push_back(std::move(own_turns.found.hashed));
  return findings;
}
