#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "runtime/atomic_file.h"
#include "runtime/result.h"
#include "update/cache_update_table.h"
#include "update/file_cache.h"

// Saves a file check's cache while the files are still being read. On a large installation
// found cold, the new entries are as many as its files, and writing them after the check
// took a fifth of its time: here new entries are turned into text as they come, on the
// thread that found them, and written by whichever thread finds the writing free. The file
// is the one `save_file_cache` writes, saved the same way; its members come in another
// order, which the cache does not keep.
class FileCacheStream {
 public:
  // New entries for at most `capacity` paths will come.
  FileCacheStream(std::filesystem::path file, std::size_t capacity);

  // New cache entries, from any thread; they must outlive the stream.
  void add(std::span<const CacheUpdate* const> updates);

  // Once every entry is in: writes the members of `cache` (the run's, as loaded) that no new
  // entry replaced, and the end, and puts the file in place. A run that added nothing, whose
  // cache file already holds what saving would write (`as_saved`), only asks whether the
  // save could have begun. `all_updates` gives every new entry in entry order; it is asked
  // for only when a path came twice, and then the cache is saved as `save_file_cache` saves
  // it, the later entry winning.
  Result<void> finish(const FileCache& cache,
                      const std::function<std::vector<const CacheUpdate*>()>& all_updates,
                      bool as_saved);

 private:
  struct Part {
    CacheMembersText text;
    std::vector<const CacheUpdate*> updates;
  };

  // Under `m_write`: writes the parts that are ready.
  void write_ready_parts();
  void write_part(Part& part);
  void write_members(CacheMembersText& members);
  // The open file, its first brace written; null when it cannot be opened (see `m_error`).
  AtomicFileWriter* writer();
  bool written(std::string_view path) const;

  const std::filesystem::path m_file;

  std::mutex m_ready;  // guards `m_parts`
  std::deque<Part> m_parts;

  std::mutex m_write;  // guards all below
  const std::size_t m_capacity;
  std::optional<CacheUpdateTable> m_written;  // made with the first new entry
  std::optional<AtomicFileWriter> m_writer;
  std::optional<Error> m_error;
  bool m_repeated_path = false;
  bool m_added = false;
  bool m_first_member = true;
};
