#include "update/file_check_pass.h"

#include <fcntl.h>

#include <algorithm>
#include <span>

#include "runtime/unique_fd.h"
#include "update/file_digests.h"
#include "update/worker_pool.h"

namespace {

// Handing entries out one by one would cost as much as the metadata read that settles most.
std::size_t batch_size(std::size_t total) {
  auto per_worker = total / (worker_pool::concurrency() * 16);
  return std::clamp<std::size_t>(per_worker, 1, 64);
}

// Runs `work(batch, first, end)` on the worker pool for every batch of the entries; its first
// failure is the answer.
template <class Work>
Result<void> for_each_batch(std::size_t total, Work&& work) {
  const std::size_t step = batch_size(total);
  std::size_t next = 0;
  return worker_pool::for_each_item<std::size_t>(
      [&]() -> std::optional<std::size_t> {
        if (next >= total) return std::nullopt;
        auto first = next;
        next += step;
        return first;
      },
      [&](std::size_t& first) -> Result<void> {
        return work(first / step, first, std::min(total, first + step));
      });
}

// The file that `one` waits for, as the digests read it.
FileToDigest file_of(const WaitingEntry& one) {
  return FileToDigest{one.update.first.c_str(), one.size};
}

}  // namespace

std::vector<const CacheUpdate*> FileCheckFindings::hashed() const {
  std::vector<const CacheUpdate*> made;
  for (const auto& batch : held) {
    for (const auto& one : batch) {
      if (one.digest == WaitingEntry::Digest::Arrived) made.push_back(&one.update);
    }
  }
  return made;
}

FileCheckPass::FileCheckPass(const ServerHashFile& document, FileCheckRun& run,
                             FileCacheStream* stream)
    : m_document(document),
      m_run(run),
      m_stream(stream),
      m_facts(document.size()),
      m_to_update(document.size(), 0),
      m_waiting_by_batch((document.size() + batch_size(document.size()) - 1) /
                         batch_size(document.size())),
      m_batch_decided(m_waiting_by_batch.size(), 0) {}

void FileCheckPass::decide(std::size_t index, FileInfo& entry, const FileCache& cache,
                           std::vector<WaitingEntry>& waiting) {
  const auto& facts = m_facts[index];
  if (facts.kind == LocalFileFacts::Kind::Missing) {
    m_to_update[index] = 1;  // counted when it was looked up
    return;
  }
  auto verdict = examine_entry(entry, facts, cache);
  if (verdict == EntryVerdict::ToDownload) {
    m_to_update[index] = 1;
    m_run.count_to_update(entry.size);
  } else if (verdict == EntryVerdict::NeedsDigest) {
    // Room for the whole batch at once: grown step by step, a large installation found cold
    // would move each of its entries several times into fresh memory.
    if (waiting.capacity() == 0) waiting.reserve(batch_size(m_document.size()));
    CachedFileInfo cached{std::move(entry.hash), facts.modified.value_or(FileTime())};
    waiting.push_back(WaitingEntry{index,
                                   entry.size,
                                   {std::move(entry.path), std::move(cached)},
                                   facts.modified.has_value(),
                                   WaitingEntry::Digest::Awaited});
  }
}

template <class EntryOf>
void FileCheckPass::settle(std::span<const std::size_t> numbers, std::span<DigestOutcome> digests,
                           EntryOf entry_of) {
  static thread_local std::vector<const CacheUpdate*> made;
  made.clear();
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    WaitingEntry& one = entry_of(numbers[k]);
    auto* digest = std::get_if<FileDigest>(&digests[k]);
    auto& cached = one.update.second;
    // A file that could not be read is to update, and the cache is not changed.
    bool same = digest != nullptr && digest->hex == cached.hash;
    if (digest != nullptr) {
      if (!same) cached.hash = std::move(digest->hex);
      if (!one.has_time) cached.last_modified = std::chrono::system_clock::now();
      one.digest = WaitingEntry::Digest::Arrived;
      made.push_back(&one.update);
    } else {
      one.digest = WaitingEntry::Digest::Failed;
    }
    if (!same) {
      m_to_update[one.index] = 1;
      m_run.count_to_update(one.size);
    }
  }
  if (m_stream != nullptr) m_stream->add(made);
}

Result<void> FileCheckPass::look_up() {
  const UniqueFd game_folder(::open(m_run.game_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return for_each_batch(
      m_document.size(),
      [&](std::size_t batch, std::size_t first, std::size_t end) -> Result<void> {
        const FileCache* cache = m_run.cache->get();
        auto& waiting = m_waiting_by_batch[batch];
        FileInfo entry;
        for (auto i = first; i < end; ++i) {
          read_hash_file_entry(m_document.entry_text(i), entry);
          m_run.begin_entry(entry);
          m_facts[i] = look_up_entry(entry, game_folder.get());
          if (m_facts[i].kind == LocalFileFacts::Kind::Missing) m_run.count_to_update(entry.size);
          if (cache != nullptr && m_facts[i].kind != LocalFileFacts::Kind::Outside) {
            decide(i, entry, *cache, waiting);
          }
        }
        m_batch_decided[batch] = cache != nullptr;
        if (waiting.empty()) return ok();
        // Read while the file system still holds the files' paths close at hand, and without
        // waiting for the other batches to be looked up.
        static thread_local std::vector<FileToDigest> files;
        files.clear();
        for (const auto& one : waiting) files.push_back(file_of(one));
        return digest_small_files_here(
            game_folder.get(), files,
            [&](std::span<const std::size_t> numbers,
                std::span<DigestOutcome> digests) -> Result<void> {
              settle(numbers, digests, [&](std::size_t k) -> WaitingEntry& { return waiting[k]; });
              return ok();
            });
      });
}

Result<FileCheckFindings> FileCheckPass::finish() {
  const FileCache& cache = m_run.cache->or_empty();
  const bool all_decided = std::all_of(m_batch_decided.begin(), m_batch_decided.end(),
                                       [](unsigned char decided) { return decided != 0; });
  if (!all_decided) {
    auto examined =
        for_each_batch(m_document.size(),
                       [&](std::size_t batch, std::size_t first, std::size_t end) -> Result<void> {
                         if (m_batch_decided[batch]) return ok();
                         FileInfo entry;
                         for (auto i = first; i < end; ++i) {
                           if (m_facts[i].kind == LocalFileFacts::Kind::Outside) continue;
                           if (m_facts[i].kind != LocalFileFacts::Kind::Missing) {
                             read_hash_file_entry(m_document.entry_text(i), entry);
                           }
                           decide(i, entry, cache, m_waiting_by_batch[batch]);
                         }
                         return ok();
                       });
    if (!examined) return std::move(examined).take_error();
  }
  // What the file system said is in the waiting entries now, and the digests need the room.
  LargeArray<LocalFileFacts>().swap(m_facts);

  // Then the digests, each file decided as its digest arrives. The waiting entries stay
  // where the examination made them: moving them into one list would take fresh memory for
  // each, which on a large installation costs more than the move.
  std::size_t waiting_count = 0;
  for (const auto& batch : m_waiting_by_batch) waiting_count += batch.size();
  LargeArray<WaitingEntry*> waiting;
  waiting.reserve(waiting_count);
  for (auto& batch : m_waiting_by_batch) {
    for (auto& one : batch) {
      if (one.digest == WaitingEntry::Digest::Awaited) waiting.push_back(&one);
    }
  }
  LargeArray<FileToDigest> files;
  files.reserve(waiting.size());
  for (const auto* one : waiting) {
    files.push_back(file_of(*one));
  }
  auto digested = digest_files(
      m_run.game_folder, files,
      [&](std::span<const std::size_t> numbers, std::span<DigestOutcome> digests) -> Result<void> {
        settle(numbers, digests, [&](std::size_t k) -> WaitingEntry& { return *waiting[k]; });
        return ok();
      });
  if (!digested) return std::move(digested).take_error();

  FileCheckFindings findings;
  FileInfo entry;
  for (std::size_t i = 0; i < m_document.size(); ++i) {
    if (!m_to_update[i]) continue;
    read_hash_file_entry(m_document.entry_text(i), entry);
    findings.to_update.push_back(entry);
  }
  // Moved whole, so that the entries stay where the stream saw them.
  findings.held = std::move(m_waiting_by_batch);
  return findings;
}
