#include "update/file_cache.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "app/ini_writer.h"
#include "runtime/json.h"
#include "update/whole_file.h"

namespace {

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error type_error(const Json& found, std::string_view expected) {
  return fail("invalid type: " + kind_of(found) + ", expected " + std::string(expected));
}

Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, const char* expected) {
  if (!value.is_number_unsigned()) return type_error(value, expected);
  auto number = value.get<std::uint64_t>();
  if (number > max) return fail("invalid value: integer, expected " + std::string(expected));
  return number;
}

Result<FileTime> read_time(const Json& value) {
  const Json* seconds = nullptr;
  const Json* nanos = nullptr;
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (key == "secs_since_epoch") seconds = &member;
      if (key == "nanos_since_epoch") nanos = &member;
    }
    if (seconds == nullptr) return fail("missing field `secs_since_epoch`");
    if (nanos == nullptr) return fail("missing field `nanos_since_epoch`");
  } else if (value.is_array()) {
    if (value.size() != 2) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct SystemTime with 2 elements");
    }
    seconds = &value[0];
    nanos = &value[1];
  } else {
    return type_error(value, "struct SystemTime");
  }
  auto whole = read_unsigned(*seconds, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!whole) return std::move(whole).take_error();
  auto fraction = read_unsigned(*nanos, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!fraction) return std::move(fraction).take_error();
  // Nanoseconds past a whole second carry into the seconds; anything that does not fit
  // this platform's clock is refused rather than wrapped.
  std::uint64_t carried = *whole + *fraction / NANOS_PER_SECOND;
  std::uint64_t rest = *fraction % NANOS_PER_SECOND;
  if (carried < *whole ||
      carried >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / NANOS_PER_SECOND) -
              1) {
    return fail("overflow deserializing SystemTime");
  }
  auto since_epoch = std::chrono::nanoseconds(
      static_cast<std::int64_t>(carried) * NANOS_PER_SECOND + static_cast<std::int64_t>(rest));
  return FileTime(std::chrono::duration_cast<FileTime::duration>(since_epoch));
}

Result<CachedFileInfo> read_entry(const Json& value) {
  const Json* hash = nullptr;
  const Json* time = nullptr;
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (key == "hash") hash = &member;
      if (key == "last_modified") time = &member;
    }
    if (hash == nullptr) return fail("missing field `hash`");
    if (time == nullptr) return fail("missing field `last_modified`");
  } else if (value.is_array()) {
    if (value.size() != 2) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct CachedFileInfo with 2 elements");
    }
    hash = &value[0];
    time = &value[1];
  } else {
    return type_error(value, "struct CachedFileInfo");
  }
  if (!hash->is_string()) return type_error(*hash, "a string");
  auto last_modified = read_time(*time);
  if (!last_modified) return std::move(last_modified).take_error();
  return CachedFileInfo{hash->get<std::string>(), *last_modified};
}

// The JSON reader keeps the last of repeated keys; inside an entry or its time a repeated
// key is a broken file, so the parse watches for them.
class DuplicateKeyWatch {
 public:
  bool on_event(int depth, nlohmann::detail::parse_event_t event, const Json& parsed) {
    using Event = nlohmann::detail::parse_event_t;
    if (event == Event::object_start) {
      m_keys.emplace_back();
    } else if (event == Event::object_end) {
      if (!m_keys.empty()) m_keys.pop_back();
    } else if (event == Event::key && (depth == 2 || depth == 3) && !m_keys.empty()) {
      auto key = parsed.get<std::string>();
      if (!m_keys.back().insert(key).second && !m_duplicate) m_duplicate = key;
    }
    return true;
  }
  const std::optional<std::string>& duplicate() const { return m_duplicate; }

 private:
  std::vector<std::unordered_set<std::string>> m_keys;
  std::optional<std::string> m_duplicate;
};

}  // namespace

Result<std::filesystem::path> cache_file_path() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return executable.parent_path() / "file_cache.json";
}

Result<FileCache> parse_file_cache(std::string_view text) {
  DuplicateKeyWatch watch;
  Json document;
  try {
    document =
        Json::parse(text, [&watch](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
          return watch.on_event(depth, event, parsed);
        });
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (watch.duplicate()) return fail("duplicate field `" + *watch.duplicate() + "`");
  if (!document.is_object()) return type_error(document, "a map");
  FileCache cache;
  cache.reserve(document.size());
  for (auto& [path, value] : document.items()) {
    auto entry = read_entry(value);
    if (!entry) return std::move(entry).take_error();
    cache.insert_or_assign(path, std::move(*entry));
  }
  return cache;
}

Result<std::string> serialize_file_cache(const FileCache& cache) {
  Json document = Json::object();
  for (auto& [path, entry] : cache) {
    auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(entry.last_modified.time_since_epoch())
            .count();
    if (since_epoch < 0) return fail("SystemTime must be later than UNIX_EPOCH");
    Json time = Json::object();
    time["secs_since_epoch"] = static_cast<std::uint64_t>(since_epoch / NANOS_PER_SECOND);
    time["nanos_since_epoch"] = static_cast<std::uint32_t>(since_epoch % NANOS_PER_SECOND);
    Json value = Json::object();
    value["hash"] = entry.hash;
    value["last_modified"] = std::move(time);
    document[path] = std::move(value);
  }
  try {
    return document.dump();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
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
