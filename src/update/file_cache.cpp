#include "update/file_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>

#include <nlohmann/json.hpp>

#include "runtime/atomic_file.h"
#include "update/json_event_reader.h"
#include "update/whole_file.h"

namespace {

// Only the escaping of texts is borrowed from the JSON library.
using CacheJson = nlohmann::json;

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// `value` as a JSON string. A plain text (no quote, backslash, control character or byte
// past ASCII) is copied as it is; any other goes through the library, whose escapes and
// whose refusal of bytes that are not UTF-8 stay those of the cache file.
void append_json_string(std::string& text, std::string_view value) {
  if (json_events::detail::find_string_special(value, 0) == value.size()) {
    text += '"';
    text += value;
    text += '"';
    return;
  }
  text += CacheJson(std::string(value)).dump();
}

}  // namespace

Result<std::filesystem::path> cache_file_path() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return executable.parent_path() / "file_cache.json";
}

Result<std::string> serialize_file_cache(const FileCache& cache) {
  std::string text;
  auto written = serialize_file_cache_into(cache, text);
  if (!written) return std::move(written).take_error();
  return text;
}

bool append_cache_member(std::string& text, const std::string& path, const CachedFileInfo& entry) {
  auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(entry.last_modified.time_since_epoch())
          .count();
  if (since_epoch < 0) return false;
  char digits[24];
  auto append_number = [&](std::int64_t value) {
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  append_json_string(text, path);
  text += ":{\"hash\":";
  append_json_string(text, entry.hash);
  text += ",\"last_modified\":{\"secs_since_epoch\":";
  append_number(since_epoch / NANOS_PER_SECOND);
  text += ",\"nanos_since_epoch\":";
  append_number(since_epoch % NANOS_PER_SECOND);
  text += "}}";
  return true;
}

Result<void> serialize_file_cache_into(const FileCache& cache, std::string& text) {
  // Written by hand: the members of an entry and of its time keep their order.
  text = "{";
  // Most entries are a path of a few dozen bytes, a digest and two numbers.
  text.reserve(2 + cache.size() * 160);
  try {
    for (auto& [path, entry] : cache) {
      if (text.size() > 1) text += ',';
      if (!append_cache_member(text, path, entry)) {
        return fail("SystemTime must be later than UNIX_EPOCH");
      }
    }
  } catch (const CacheJson::exception& e) {
    return fail(e.what());
  }
  text += '}';
  return ok();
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

namespace {

// The paths of the updates, each to the index of its last update: a table of indices with
// room to spare, looked up by probing from the path's hash.
class LastUpdates {
 public:
  explicit LastUpdates(const std::vector<const CacheUpdate*>& updates) : m_updates(updates) {
    std::size_t size = 16;
    while (size < updates.size() * 2) size *= 2;
    m_slots.assign(size, 0);
    for (std::size_t i = 0; i < updates.size(); ++i) *slot(updates[i]->first) = i + 1;
  }
  // The index of the last update of `path` plus one, or 0 for none.
  std::size_t find(std::string_view path) const {
    return *const_cast<LastUpdates*>(this)->slot(path);
  }

 private:
  std::size_t* slot(std::string_view path) {
    std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = std::hash<std::string_view>()(path) & mask;; i = (i + 1) & mask) {
      if (m_slots[i] == 0 || m_updates[m_slots[i] - 1]->first == path) return &m_slots[i];
    }
  }

  const std::vector<const CacheUpdate*>& m_updates;
  std::vector<std::size_t> m_slots;
};

}  // namespace

Result<void> save_file_cache(const FileCache& cache, const std::vector<const CacheUpdate*>& updates,
                             const std::filesystem::path& file, std::string& room) {
  LastUpdates last(updates);
  room = "{";
  room.reserve(2 + (cache.size() + updates.size()) * 160);
  auto append = [&room](const std::string& path, const CachedFileInfo& entry) {
    if (room.size() > 1) room += ',';
    return append_cache_member(room, path, entry);
  };
  try {
    for (auto& [path, entry] : cache) {
      if (last.find(path) == 0 && !append(path, entry)) {
        return fail("SystemTime must be later than UNIX_EPOCH");
      }
    }
    for (std::size_t i = 0; i < updates.size(); ++i) {
      if (last.find(updates[i]->first) == i + 1 && !append(updates[i]->first, updates[i]->second)) {
        return fail("SystemTime must be later than UNIX_EPOCH");
      }
    }
  } catch (const CacheJson::exception& e) {
    return fail(e.what());
  }
  room += '}';
  return replace_file_contents(file, room);
}

Result<LoadedFileCache> load_file_cache_as_saved(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  if (!text) return std::move(text).take_error();
  LoadedFileCache loaded;
  auto cache = parse_file_cache(*text, loaded.as_saved);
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
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::generic_category().message(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return ok();
}

Result<void> save_file_cache(const FileCache& cache) {
  auto path = cache_file_path();
  if (!path) return std::move(path).take_error();
  return save_file_cache(cache, *path);
}

Result<void> save_file_cache(const FileCache& cache, const std::filesystem::path& file) {
  std::string room;
  return save_file_cache(cache, file, room);
}

Result<void> save_file_cache(const FileCache& cache, const std::filesystem::path& file,
                             std::string& room) {
  auto serialized = serialize_file_cache_into(cache, room);
  if (!serialized) return std::move(serialized).take_error();
  return replace_file_contents(file, room);
}
