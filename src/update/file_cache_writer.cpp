// The cache's JSON text. For a large installation it holds one member per file, and writing
// it is mostly waiting for memory (each entry's texts lie elsewhere than the entry): the
// members are written in pieces on the worker pool, which overlaps those waits.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include <oneapi/tbb/parallel_for.h>
#include <nlohmann/json.hpp>

#include "runtime/json_events.h"
#include "update/cache_update_table.h"
#include "update/file_cache.h"

namespace {

// Only the escaping of texts is borrowed from the JSON library.
using CacheJson = nlohmann::json;

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// `value` as a JSON string. A plain text (no quote, backslash, control character or byte
// past ASCII) is copied as it is; any other goes through the library, whose escapes and
// whose refusal of bytes that are not UTF-8 stay those of the cache file.
void append_json_string(std::string& text, std::string_view value) {
  if (json_events::is_plain_json_text(value)) {
    text += '"';
    text += value;
    text += '"';
    return;
  }
  text += CacheJson(std::string(value)).dump();
}

// Members per piece: enough that a piece outweighs handing it out.
constexpr std::size_t MEMBERS_PER_PIECE = 2048;

// The members of the cache in piece `index` of `count`, except those `skip` names.
template <class Skip>
void add_cache_members(CacheMembersText& piece,
                       const std::vector<FileCache::const_iterator>& bounds, std::size_t index,
                       const Skip& skip) {
  for (auto member = bounds[index]; member != bounds[index + 1]; ++member) {
    if (!skip(member->first)) piece.add(member->first, member->second);
  }
}

// Where each of `count` pieces of the cache's members begins, and the end after the last.
std::vector<FileCache::const_iterator> piece_bounds(const FileCache& cache, std::size_t count) {
  std::vector<FileCache::const_iterator> bounds;
  bounds.reserve(count + 1);
  auto member = cache.begin();
  for (std::size_t position = 0; bounds.size() <= count;) {
    if (position == cache.size() * bounds.size() / count) {
      bounds.push_back(member);
    } else {
      ++member, ++position;
    }
  }
  return bounds;
}

std::size_t cache_piece_count(const FileCache& cache) {
  return std::max<std::size_t>(1, cache.size() / MEMBERS_PER_PIECE);
}

}  // namespace

void CacheMembersText::add(std::string_view path, const CachedFileView& entry) {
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

bool append_cache_member(std::string& text, std::string_view path, const CachedFileView& entry) {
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

std::vector<CacheMembersText> cache_member_pieces(
    const FileCache& cache, const std::function<bool(std::string_view)>& skip) {
  std::vector<CacheMembersText> pieces(cache_piece_count(cache));
  auto bounds = piece_bounds(cache, pieces.size());
  oneapi::tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t index) {
    add_cache_members(pieces[index], bounds, index, skip);
  });
  return pieces;
}

Result<std::vector<std::string>> file_cache_text(const FileCache& cache,
                                                 const std::vector<const CacheUpdate*>& updates) {
  // Written by hand: the members of an entry and of its time keep their order. The cache's
  // members go by ranges of its entries, the updates by ranges of their list.
  CacheUpdateTable last(updates.size());
  for (const auto* update : updates) last.slot(update->first) = update;
  const std::size_t cache_pieces = cache_piece_count(cache);
  const std::size_t update_pieces = std::max<std::size_t>(1, updates.size() / MEMBERS_PER_PIECE);
  std::vector<CacheMembersText> pieces(cache_pieces + update_pieces);
  auto bounds = piece_bounds(cache, cache_pieces);
  oneapi::tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t index) {
    auto& piece = pieces[index];
    if (index < cache_pieces) {
      add_cache_members(piece, bounds, index,
                        [&](std::string_view path) { return last.find(path) != nullptr; });
      return;
    }
    auto part = index - cache_pieces;
    for (auto i = updates.size() * part / update_pieces;
         i < updates.size() * (part + 1) / update_pieces; ++i) {
      if (last.find(updates[i]->first) == updates[i]) {
        piece.add(updates[i]->first, updates[i]->second.view());
      }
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
