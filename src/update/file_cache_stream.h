#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "runtime/atomic_file.h"
#include "runtime/result.h"
#include "update/cache_update_table.h"
#include "update/file_cache.h"

// Saves a file check's cache while the workers are still examining. On a large installation
// found cold, the new entries are as many as its files, and writing them after the check
// took a fifth of its time: here each worker turns the new entries of a part it finished
// into text at once, and the parts go to the file in their order, written by whichever
// worker finds the next one ready. The file is the one `save_file_cache` writes, saved the
// same way; its members come in another order, which the cache does not keep.
class FileCacheStream {
 public:
  // `parts` numbered parts will come, each once, in any order, with new entries for at most
  // `capacity` paths in all.
  FileCacheStream(std::filesystem::path file, const FileCache& cache, std::size_t parts,
                  std::size_t capacity);

  // A part's new cache entries, by entry number; they must outlive the stream.
  void add_part(std::size_t part, std::span<const std::pair<std::size_t, CacheUpdate>> updates);

  // Once every part is in: writes the cache's members that no new entry replaced, and the
  // end, and puts the file in place. `updates` are all the new entries in entry order, for
  // when a path came twice: then the cache is saved as `save_file_cache` saves it, the later
  // entry winning. A run that hashed nothing, whose cache file already holds what saving
  // would write (`as_saved`), only asks whether the save could have begun.
  Result<void> finish(const std::vector<const CacheUpdate*>& updates, bool as_saved);

 private:
  struct Part {
    CacheMembersText text;
    std::span<const std::pair<std::size_t, CacheUpdate>> updates;
  };

  // Under `m_write`: writes the parts that are ready, in order.
  void write_ready_parts();
  void write_part(Part& part);
  void write_members(CacheMembersText& members);
  // The open file, its first brace written; null when it cannot be opened (see `m_error`).
  AtomicFileWriter* writer();
  bool written(const std::string& path) const;

  const std::filesystem::path m_file;
  const FileCache& m_cache;

  std::mutex m_ready;  // guards `m_parts`
  std::vector<std::optional<Part>> m_parts;

  std::mutex m_write;  // guards all below
  std::size_t m_next_part = 0;
  const std::size_t m_capacity;
  std::optional<CacheUpdateTable> m_written;  // made with the first new entry
  std::optional<AtomicFileWriter> m_writer;
  std::optional<Error> m_error;
  bool m_repeated_path = false;
  bool m_first_member = true;
};
