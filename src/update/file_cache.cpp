/*
 * Keeps the cache's path and hash texts in monotonic blocks that the table's string_views point
 * into, and loads, saves and probes the cache file beside the executable. Copies rebuild every
 * text in a fresh block of their own. A Piece fills its own block, and append takes that block
 * over whole. Loading reads the whole file and parses it. Saving builds the text in pieces and
 * replaces the file with them.
 */
#include "update/file_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "runtime/atomic_file.h"
#include "runtime/errno_text.h"
#include "runtime/unique_fd.h"
#include "update/whole_file.h"

namespace {

// The first block of a cache's texts; each further one is larger.
constexpr std::size_t FIRST_TEXT_BLOCK = std::size_t{64} << 10;

}  // namespace

FileCache::FileCache(const FileCache& other) {
  reserve(other.size());
  // Goes through insert_or_assign so that paths and hashes are copied into this cache's blocks;
  // views into the other's blocks would dangle once it is freed.
  for (const auto& [path, entry] : other) insert_or_assign(path, entry.hash, entry.last_modified);
}

FileCache& FileCache::operator=(const FileCache& other) {
  // Copying first and then move-assigning skips self-assignment, and a failed copy leaves this
  // cache as it was.
  if (this != &other) *this = FileCache(other);
  return *this;
}

namespace {

// A copy of `text` among `texts`, which begin with the first block.
std::string_view copy_into(std::unique_ptr<std::pmr::monotonic_buffer_resource>& texts,
                           std::string_view text) {
  // An empty text takes no block.
  if (text.empty()) return {};
  if (!texts) texts = std::make_unique<std::pmr::monotonic_buffer_resource>(FIRST_TEXT_BLOCK);
  // Texts are stored unterminated with alignment 1 and are freed only with their whole block.
  auto* kept = static_cast<char*>(texts->allocate(text.size(), 1));
  std::memcpy(kept, text.data(), text.size());
  return {kept, text.size()};
}

}  // namespace

std::string_view FileCache::keep(std::string_view text) {
  // After an append, the last block may be one taken from a piece; it is owned here like any
  // other.
  if (m_texts.empty()) m_texts.emplace_back();
  return copy_into(m_texts.back(), text);
}

void FileCache::insert_or_assign(std::string_view path, std::string_view hash,
                                 FileTime last_modified) {
  auto found = m_table.find(path);
  // An existing path keeps its stored key text. Only the hash is copied anew, and the old hash
  // stays in its block until the cache is freed.
  if (found != m_table.end()) {
    found->second = CachedFileView{keep(hash), last_modified};
    return;
  }
  auto kept_path = keep(path);
  m_table.emplace(kept_path, CachedFileView{keep(hash), last_modified});
}

void FileCache::Piece::add(std::string_view path, std::string_view hash, FileTime last_modified) {
  auto kept_path = copy_into(m_texts, path);
  m_entries.emplace_back(kept_path, CachedFileView{copy_into(m_texts, hash), last_modified});
}

void FileCache::append(Piece&& piece) {
  if (piece.m_texts) m_texts.push_back(std::move(piece.m_texts));
  // Later entries replace earlier ones for the same path, both within a piece and across appends.
  // The views stay valid because their block now belongs to this cache.
  for (const auto& [path, entry] : piece.m_entries) m_table.insert_or_assign(path, entry);
  // Cleared so that the moved-from piece holds no views into a block it no longer owns.
  piece.m_entries.clear();
}

Result<std::filesystem::path> cache_file_path() {
  std::error_code error;
  // The executable's path comes from /proc/self/exe, so this works only where /proc exists.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return executable.parent_path() / "file_cache.json";
}

Result<FileCache> load_file_cache(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return std::move(text).take_error();
  return parse_file_cache(text->text());
}

Result<void> save_file_cache(const FileCache& cache, const std::vector<const CacheUpdate*>& updates,
                             const std::filesystem::path& file) {
  auto text = file_cache_text(cache, updates);
  if (!text) return std::move(text).take_error();
  // The check rebuilds a cache that it cannot read.
  return replace_file_contents(file, std::vector<std::string_view>(text->begin(), text->end()),
                               Durability::rebuildable);
}

Result<LoadedFileCache> load_file_cache_as_saved(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return std::move(text).take_error();
  LoadedFileCache loaded;
  auto cache = parse_file_cache(text->text(), loaded.as_saved);
  if (!cache) return std::move(cache).take_error();
  loaded.cache = std::move(*cache);
  return loaded;
}

Result<void> probe_file_cache_save(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::path target = file;
  // For a link, the probe goes beside its target; if resolving fails, it goes beside the link
  // itself.
  if (std::filesystem::is_symlink(file, ignored)) {
    auto resolved = std::filesystem::canonical(file, ignored);
    if (!ignored) target = resolved;
  }
  auto probe = target.parent_path() /
               ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".probe");
  UniqueFd created(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created) return fail(errno_text(errno));
  // Closed before the unlink; the unlink's result is not checked.
  created = UniqueFd();
  ::unlink(probe.c_str());
  return ok();
}

Result<void> save_file_cache(const FileCache& cache, const std::filesystem::path& file) {
  return save_file_cache(cache, {}, file);
}
