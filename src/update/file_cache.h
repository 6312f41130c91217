#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "runtime/result.h"

// A point in time to the nanosecond, as file systems stamp modification times.
using FileTime = std::chrono::system_clock::time_point;

// What a file of the installation was when the file check last hashed it, as the cache
// holds it: the hash lies in the cache's own storage.
struct CachedFileView {
  std::string_view hash;
  FileTime last_modified;
};

// The same with its own hash, for a new entry.
struct CachedFileInfo {
  std::string hash;
  FileTime last_modified;

  CachedFileView view() const { return {hash, last_modified}; }
};

// Relative path, exactly as the service's hash file writes it → what it was. A large
// installation's cache holds an entry per file and lives for one check: the entries lie in
// one flat table and their texts in a few large blocks, so that loading the cache and freeing
// it take a few allocations rather than two for every file, which for a fresh process cost
// more than the rest of a check that the cache vouches for.
class FileCache {
 public:
  using Table = boost::unordered_flat_map<std::string_view, CachedFileView>;
  using const_iterator = Table::const_iterator;

  FileCache() = default;
  FileCache(FileCache&&) noexcept = default;
  FileCache& operator=(FileCache&&) noexcept = default;
  FileCache(const FileCache& other);
  FileCache& operator=(const FileCache& other);
  ~FileCache() = default;

  // Puts in the entry of `path`, copied, in place of any it had.
  void insert_or_assign(std::string_view path, std::string_view hash, FileTime last_modified);
  void insert_or_assign(std::string_view path, const CachedFileInfo& entry) {
    insert_or_assign(path, entry.hash, entry.last_modified);
  }
  // Entries gathered apart from any cache, on any thread, to be put in one later in their
  // order without copying their texts again.
  class Piece {
   public:
    // Copies `path` and `hash`.
    void add(std::string_view path, std::string_view hash, FileTime last_modified);
    std::size_t size() const { return m_entries.size(); }

   private:
    friend class FileCache;
    std::unique_ptr<std::pmr::monotonic_buffer_resource> m_texts;
    std::vector<Table::value_type> m_entries;
  };
  // Puts in the entries of `piece` in their order, each in place of any for the same path;
  // their texts move along rather than being copied.
  void append(Piece&& piece);
  void reserve(std::size_t entries) { m_table.reserve(entries); }

  const_iterator find(std::string_view path) const { return m_table.find(path); }
  // The entry of `path`; std::out_of_range if there is none.
  const CachedFileView& at(std::string_view path) const { return m_table.at(path); }
  std::size_t count(std::string_view path) const { return m_table.count(path); }
  std::size_t size() const { return m_table.size(); }
  bool empty() const { return m_table.empty(); }
  const_iterator begin() const { return m_table.begin(); }
  const_iterator end() const { return m_table.end(); }

 private:
  std::string_view keep(std::string_view text);

  Table m_table;
  std::vector<std::unique_ptr<std::pmr::monotonic_buffer_resource>> m_texts;
};

// `file_cache.json` in the folder of the running executable.
Result<std::filesystem::path> cache_file_path();

Result<FileCache> load_file_cache(const std::filesystem::path& file);

// Written beside the file and renamed into place: an overlapping save or a killed one never
// leaves a file that the next load rejects. A time before 1970 fails the whole save and
// the file keeps its previous content.
Result<void> save_file_cache(const FileCache& cache, const std::filesystem::path& file);

// One path's new entry.
using CacheUpdate = std::pair<std::string, CachedFileInfo>;
// Saves `cache` with `updates` put in, in their order (of two for one path, the later wins),
// as if they had been inserted first, without making the merged map.
Result<void> save_file_cache(const FileCache& cache, const std::vector<const CacheUpdate*>& updates,
                             const std::filesystem::path& file);

// The cache as loaded, and whether its file holds exactly what saving it would write (the
// members in any order): a run that changes nothing then need not write it again.
struct LoadedFileCache {
  FileCache cache;
  bool as_saved = false;
};
Result<LoadedFileCache> load_file_cache_as_saved(const std::filesystem::path& file);

// Whether saving over `file` could begin: a file beside it (beside its target, for a link)
// is created and removed again, failing with the file system's text where a save would.
Result<void> probe_file_cache_save(const std::filesystem::path& file);

// The JSON form of the cache, compact.
Result<FileCache> parse_file_cache(std::string_view text);
Result<FileCache> parse_file_cache(std::string_view text, bool& as_saved);
// One member of that form, `"path":{...}`; false for a time before 1970.
bool append_cache_member(std::string& text, std::string_view path, const CachedFileView& entry);
Result<std::string> serialize_file_cache(const FileCache& cache);
Result<void> serialize_file_cache_into(const FileCache& cache, std::string& text);
// Members of the cache's text, each after a comma, or what made one impossible to write,
// which fails the whole save.
struct CacheMembersText {
  std::string text;
  std::optional<Error> error;

  void add(std::string_view path, const CachedFileView& entry);
};
// The cache's members but those that `skip` names, in pieces made on the worker pool.
std::vector<CacheMembersText> cache_member_pieces(
    const FileCache& cache, const std::function<bool(std::string_view)>& skip);
// The text that saving `cache` with `updates` writes (see `save_file_cache`), in pieces that
// make it when joined in order: a large cache is written piece by piece, never joined.
Result<std::vector<std::string>> file_cache_text(const FileCache& cache,
                                                 const std::vector<const CacheUpdate*>& updates);
