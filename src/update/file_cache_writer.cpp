// The cache's JSON text. For a large installation it holds one member per file, and writing
// it is mostly waiting for memory (each entry's texts lie elsewhere on the heap): the members
// are written in pieces on the worker pool, which overlaps those waits, and joined.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include <oneapi/tbb/parallel_for.h>
#include <nlohmann/json.hpp>

#include "update/file_cache.h"
#include "update/json_event_reader.h"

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

// Members per piece: enough that a piece outweighs handing it out.
constexpr std::size_t MEMBERS_PER_PIECE = 2048;

// One piece of the members, each after a comma, or what made the piece impossible.
struct Piece {
  std::string text;
  std::optional<Error> error;

  void add(const std::string& path, const CachedFileInfo& entry) {
    if (error) return;
    text += ',';
    try {
      if (!append_cache_member(text, path, entry)) {
        error = fail("SystemTime must be later than UNIX_EPOCH");
      }
    } catch (const CacheJson::exception& e) {
      error = fail(e.what());
    }
  }
};

}  // namespace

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

Result<std::vector<std::string>> file_cache_text(const FileCache& cache,
                                                 const std::vector<const CacheUpdate*>& updates) {
  // Written by hand: the members of an entry and of its time keep their order. The cache's
  // members go by ranges of its buckets, the updates by ranges of their list.
  LastUpdates last(updates);
  const std::size_t buckets = cache.bucket_count();
  const std::size_t cache_pieces = std::max<std::size_t>(1, cache.size() / MEMBERS_PER_PIECE);
  const std::size_t update_pieces = std::max<std::size_t>(1, updates.size() / MEMBERS_PER_PIECE);
  std::vector<Piece> pieces(cache_pieces + update_pieces);
  oneapi::tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t index) {
    auto& piece = pieces[index];
    if (index < cache_pieces) {
      for (auto bucket = buckets * index / cache_pieces;
           bucket < buckets * (index + 1) / cache_pieces; ++bucket) {
        for (auto member = cache.begin(bucket); member != cache.end(bucket); ++member) {
          if (last.find(member->first) == 0) piece.add(member->first, member->second);
        }
      }
      return;
    }
    auto part = index - cache_pieces;
    for (auto i = updates.size() * part / update_pieces;
         i < updates.size() * (part + 1) / update_pieces; ++i) {
      if (last.find(updates[i]->first) == i + 1) piece.add(updates[i]->first, updates[i]->second);
    }
  });

  std::vector<std::string> text{"{"};
  for (auto& piece : pieces) {
    if (piece.error) return *piece.error;
    if (piece.text.empty()) continue;
    if (text.size() == 1) piece.text.erase(0, 1);  // no comma before the first member
    text.push_back(std::move(piece.text));
  }
  text.emplace_back("}");
  return text;
}

Result<void> serialize_file_cache_into(const FileCache& cache, std::string& text) {
  auto pieces = file_cache_text(cache, {});
  if (!pieces) return std::move(pieces).take_error();
  text.clear();
  for (auto& piece : *pieces) text += piece;
  return ok();
}

Result<std::string> serialize_file_cache(const FileCache& cache) {
  std::string text;
  auto written = serialize_file_cache_into(cache, text);
  if (!written) return std::move(written).take_error();
  return text;
}
