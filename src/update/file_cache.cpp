#include "update/file_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "runtime/atomic_file.h"
#include "runtime/errno_text.h"
#include "runtime/unique_fd.h"
#include "update/whole_file.h"

Result<std::filesystem::path> cache_file_path() {
  std::error_code error;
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
  if (std::filesystem::is_symlink(file, ignored)) {
    auto resolved = std::filesystem::canonical(file, ignored);
    if (!ignored) target = resolved;
  }
  auto probe = target.parent_path() /
               ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".probe");
  UniqueFd created(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created) return fail(errno_text(errno));
  created = UniqueFd();
  ::unlink(probe.c_str());
  return ok();
}

Result<void> save_file_cache(const FileCache& cache, const std::filesystem::path& file) {
  return save_file_cache(cache, {}, file);
}
