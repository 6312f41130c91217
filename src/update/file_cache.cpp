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

// Read with std::map objects: the cache of a large installation has one member per file,
// which the order-keeping objects would look up one by one.
using CacheJson = nlohmann::json;

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

std::string kind_of(const CacheJson& value) {
  switch (value.type()) {
    case CacheJson::value_t::null:
      return "null";
    case CacheJson::value_t::boolean:
      return "boolean";
    case CacheJson::value_t::number_integer:
    case CacheJson::value_t::number_unsigned:
      return "integer";
    case CacheJson::value_t::number_float:
      return "floating point";
    case CacheJson::value_t::string:
      return "string";
    case CacheJson::value_t::array:
      return "sequence";
    case CacheJson::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error type_error(const CacheJson& found, std::string_view expected) {
  return fail("invalid type: " + kind_of(found) + ", expected " + std::string(expected));
}

Result<std::uint64_t> read_unsigned(const CacheJson& value, std::uint64_t max,
                                    const char* expected) {
  if (!value.is_number_unsigned()) return type_error(value, expected);
  auto number = value.get<std::uint64_t>();
  if (number > max) return fail("invalid value: integer, expected " + std::string(expected));
  return number;
}

Result<FileTime> read_time(const CacheJson& value) {
  const CacheJson* seconds = nullptr;
  const CacheJson* nanos = nullptr;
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

Result<CachedFileInfo> read_entry(const CacheJson& value) {
  const CacheJson* hash = nullptr;
  const CacheJson* time = nullptr;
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
// key is a broken file. A separate event pass finds them (the reader's own callback form
// rescans the whole parent object at the end of every entry).
class DuplicateKeyScan : public nlohmann::json_sax<CacheJson> {
 public:
  const std::optional<std::string>& duplicate() const { return m_duplicate; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    m_levels.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    // Entries sit on the second level and their times on the third.
    auto depth = m_levels.size();
    if ((depth == 2 || depth == 3) && !m_duplicate && !m_levels.back().insert(key).second) {
      m_duplicate = key;
    }
    return true;
  }
  bool end_object() override {
    m_levels.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    m_levels.emplace_back();
    return true;
  }
  bool end_array() override {
    m_levels.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The keys seen so far in each open object (none are kept for arrays).
  std::vector<std::unordered_set<std::string>> m_levels;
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
  CacheJson document;
  try {
    document = CacheJson::parse(text);
  } catch (const CacheJson::exception& e) {
    return fail(e.what());
  }
  DuplicateKeyScan scan;
  CacheJson::sax_parse(text, &scan);
  if (scan.duplicate()) return fail("duplicate field `" + *scan.duplicate() + "`");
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
