#include "update/file_cache.h"

#include <cstdint>
#include <system_error>

#include <nlohmann/json.hpp>

#include "runtime/atomic_file.h"
#include "update/whole_file.h"

namespace {

// Only the escaping of texts is borrowed from the JSON library.
using CacheJson = nlohmann::json;

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

}  // namespace

Result<std::filesystem::path> cache_file_path() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return executable.parent_path() / "file_cache.json";
}

Result<std::string> serialize_file_cache(const FileCache& cache) {
  // Written by hand: the members of an entry and of its time keep their order.
  std::string text = "{";
  try {
    for (auto& [path, entry] : cache) {
      auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             entry.last_modified.time_since_epoch())
                             .count();
      if (since_epoch < 0) return fail("SystemTime must be later than UNIX_EPOCH");
      if (text.size() > 1) text += ',';
      text += CacheJson(path).dump();
      text += ":{\"hash\":";
      text += CacheJson(entry.hash).dump();
      text += ",\"last_modified\":{\"secs_since_epoch\":";
      text += std::to_string(since_epoch / NANOS_PER_SECOND);
      text += ",\"nanos_since_epoch\":";
      text += std::to_string(since_epoch % NANOS_PER_SECOND);
      text += "}}";
    }
  } catch (const CacheJson::exception& e) {
    return fail(e.what());
  }
  text += '}';
  return text;
}

Result<FileCache> load_file_cache() {
  auto path = cache_file_path();
  if (!path) return std::move(path).take_error();
  return load_file_cache(*path);
}

Result<FileCache> load_file_cache(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return std::move(text).take_error();
  return parse_file_cache(*text);
}

Result<void> save_file_cache(const FileCache& cache) {
  auto path = cache_file_path();
  if (!path) return std::move(path).take_error();
  return save_file_cache(cache, *path);
}

Result<void> save_file_cache(const FileCache& cache, const std::filesystem::path& file) {
  auto text = serialize_file_cache(cache);
  if (!text) return std::move(text).take_error();
  return replace_file_contents(file, *text);
}
