// Reads `file_cache.json` over the JSON reader's events, straight into the map: a large
// installation's cache has a member per file, and building a document first (then checking
// it for repeated keys) took several times as long as the check it serves. A large cache is
// read in pieces on the worker pool: reading it member by member on one thread was the
// longest step of a check that the cache vouches for.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "runtime/json_events.h"
#include "update/file_cache.h"
#include "update/text_pieces.h"

namespace {

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

enum class Role { Top, Entry, Time };
enum class Field { None, Unknown, Hash, LastModified, Seconds, Nanos };

struct Frame {
  Role role = Role::Top;
  bool array = false;
  std::size_t index = 0;  // elements seen, in array form
  Field pending = Field::None;
  bool has_hash = false, has_time = false, has_seconds = false, has_nanos = false;
  FileTime last_modified;
  std::uint64_t seconds = 0, nanos = 0;

  static Frame of(Role role, bool array) {
    Frame frame;
    frame.role = role;
    frame.array = array;
    return frame;
  }
};

class CacheReader {
 public:
  // Reads a piece of the members, from `from`, as if the top object were open.
  void begin_piece(std::size_t from) {
    m_next_member = from;
    m_stack.push_back(Frame::of(Role::Top, false));
  }

  // What was read, in the text's order.
  FileCache::Piece& entries() { return m_entries; }
  const std::optional<std::string>& error() const { return m_error; }

  // Follows whether `text`, as `reader` reads it, is exactly what saving the cache writes.
  void follow(const json_events::Reader& reader, std::string_view text) {
    m_reader = &reader;
    m_text = text;
    m_as_saved = !text.empty() && text.front() == '{';
  }
  // Whether every member of a piece that ended at `end` was as the writer writes it, one
  // right after another up to there.
  bool piece_as_saved(std::size_t end) const { return m_as_saved && m_next_member == end + 1; }
  // The members read, each as the writer writes it, while the text is as saved.
  std::size_t members_as_saved() const { return m_members; }
  // Once the whole text is read into `cache`: each member as the writer writes it, nothing
  // between or around them, and no path twice (members may come in any order).
  bool as_saved(const FileCache& cache) const {
    if (!m_as_saved || cache.size() != m_members) return false;
    if (m_members == 0) return m_text == "{}";
    return m_next_member == m_text.size() && m_text.back() == '}';
  }

  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("boolean"); }
  bool number(const json_events::Number& number) {
    switch (number.kind) {
      case json_events::NumberKind::Unsigned:
        return number_unsigned(number.unsigned_value);
      case json_events::NumberKind::Signed:
        return number_integer(number.signed_value);
      case json_events::NumberKind::Float:
        break;
    }
    return scalar("floating point");
  }
  bool string(std::string_view value) {
    if (!accept_value()) return !m_error;
    auto& frame = m_stack.back();
    if (field_of(frame) != Field::Hash) return wrong_type("string");
    m_hash.assign(value);
    frame.has_hash = true;
    return true;
  }

  bool start_object() { return start_container(false); }
  bool start_array() { return start_container(true); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  bool key(std::string_view key) {
    if (m_skip_depth > 0) return true;
    auto& frame = m_stack.back();
    if (frame.role == Role::Top) {
      m_path.assign(key);
      return true;
    }
    Field field = Field::Unknown;
    bool seen = false;
    if (frame.role == Role::Entry && key == "hash") field = Field::Hash, seen = frame.has_hash;
    if (frame.role == Role::Entry && key == "last_modified") {
      field = Field::LastModified, seen = frame.has_time;
    }
    if (frame.role == Role::Time && key == "secs_since_epoch") {
      field = Field::Seconds, seen = frame.has_seconds;
    }
    if (frame.role == Role::Time && key == "nanos_since_epoch") {
      field = Field::Nanos, seen = frame.has_nanos;
    }
    if (seen) return stop("duplicate field `" + std::string(key) + "`");
    frame.pending = field;
    return true;
  }

  bool refuse(std::string text) { return stop(std::move(text)); }

 private:
  bool number_integer(std::int64_t value) {
    if (!accept_value()) return !m_error;
    if (expects_number()) return stop("invalid value: integer `" + std::to_string(value) + "`");
    return wrong_type("integer");
  }
  bool number_unsigned(std::uint64_t value) {
    if (!accept_value()) return !m_error;
    auto& frame = m_stack.back();
    switch (field_of(frame)) {
      case Field::Seconds:
        frame.seconds = value;
        frame.has_seconds = true;
        return true;
      case Field::Nanos:
        if (value > std::numeric_limits<std::uint32_t>::max()) {
          return stop("invalid value: integer `" + std::to_string(value) + "`, expected u32");
        }
        frame.nanos = value;
        frame.has_nanos = true;
        return true;
      default:
        return wrong_type("integer");
    }
  }
  bool stop(std::string text) {
    if (!m_error) m_error = std::move(text);
    return false;
  }

  // Where the value that arrives now belongs; advances the array position.
  Field field_of(Frame& frame) {
    if (!frame.array) return frame.pending;
    return m_current_field;
  }

  // False when the value is skipped (inside an ignored member) or already refused.
  bool accept_value() {
    if (m_skip_depth > 0) return false;
    if (m_stack.empty()) {
      stop("invalid type: value, expected a map");
      return false;
    }
    auto& frame = m_stack.back();
    if (frame.array) {
      if (frame.index >= 2) {
        stop(frame.role == Role::Entry ? "invalid length, expected struct CachedFileInfo with 2 "
                                         "elements"
                                       : "invalid length, expected struct SystemTime with 2 "
                                         "elements");
        return false;
      }
      m_current_field = frame.role == Role::Entry
                            ? (frame.index == 0 ? Field::Hash : Field::LastModified)
                            : (frame.index == 0 ? Field::Seconds : Field::Nanos);
      ++frame.index;
    } else if (frame.role == Role::Top) {
      m_current_field = Field::None;
    } else if (frame.pending == Field::Unknown) {
      return false;  // a member nobody reads, whatever its value
    }
    return true;
  }

  bool expects_number() {
    auto field = field_of(m_stack.back());
    return field == Field::Seconds || field == Field::Nanos;
  }

  bool wrong_type(const std::string& found) {
    auto& frame = m_stack.back();
    std::string expected = "a string";
    if (frame.role == Role::Top) expected = "struct CachedFileInfo";
    if (field_of(frame) == Field::LastModified) expected = "struct SystemTime";
    if (field_of(frame) == Field::Seconds) expected = "u64";
    if (field_of(frame) == Field::Nanos) expected = "u32";
    return stop("invalid type: " + found + ", expected " + expected);
  }

  bool scalar(const char* found) {
    if (!accept_value()) return !m_error;
    return wrong_type(found);
  }

  bool start_container(bool array) {
    if (m_skip_depth > 0) {
      ++m_skip_depth;
      return true;
    }
    if (m_stack.empty()) {
      if (array) return stop("invalid type: sequence, expected a map");
      m_stack.push_back(Frame::of(Role::Top, false));
      return true;
    }
    if (!accept_value()) {
      if (m_error) return false;
      m_skip_depth = 1;
      return true;
    }
    auto& frame = m_stack.back();
    if (frame.role == Role::Top) {
      m_stack.push_back(Frame::of(Role::Entry, array));
      return true;
    }
    if (field_of(frame) == Field::LastModified) {
      m_stack.push_back(Frame::of(Role::Time, array));
      return true;
    }
    return wrong_type(array ? "sequence" : "map");
  }

  bool end_container() {
    if (m_skip_depth > 0) {
      --m_skip_depth;
      return true;
    }
    Frame frame = std::move(m_stack.back());
    m_stack.pop_back();
    switch (frame.role) {
      case Role::Top:
        return true;
      case Role::Entry:
        if (!frame.has_hash) {
          return stop(frame.array
                          ? "invalid length 0, expected struct CachedFileInfo with 2 elements"
                          : "missing field `hash`");
        }
        if (!frame.has_time) {
          return stop(frame.array
                          ? "invalid length 1, expected struct CachedFileInfo with 2 elements"
                          : "missing field `last_modified`");
        }
        if (m_as_saved && m_reader != nullptr) compare_with_saved(frame.last_modified);
        // A path that occurs twice keeps its later entry.
        m_entries.add(m_path, m_hash, frame.last_modified);
        return true;
      case Role::Time: {
        if (!frame.has_seconds) return stop("missing field `secs_since_epoch`");
        if (!frame.has_nanos) return stop("missing field `nanos_since_epoch`");
        // Nanoseconds past a whole second carry into the seconds; a time this platform's
        // clock cannot hold is refused rather than wrapped.
        std::uint64_t carried = frame.seconds + frame.nanos / NANOS_PER_SECOND;
        std::uint64_t rest = frame.nanos % NANOS_PER_SECOND;
        constexpr auto limit = static_cast<std::uint64_t>(
            std::numeric_limits<std::int64_t>::max() / NANOS_PER_SECOND - 1);
        if (carried < frame.seconds || carried > limit) {
          return stop("overflow deserializing SystemTime");
        }
        auto since_epoch =
            std::chrono::nanoseconds(static_cast<std::int64_t>(carried) * NANOS_PER_SECOND +
                                     static_cast<std::int64_t>(rest));
        auto& entry = m_stack.back();
        entry.last_modified = FileTime(std::chrono::duration_cast<FileTime::duration>(since_epoch));
        entry.has_time = true;
        return true;
      }
    }
    return true;
  }

  // The member just read (it ends where the reader stands) against what the writer makes of
  // its values.
  void compare_with_saved(FileTime last_modified) {
    std::size_t end = m_reader->position();
    m_written.clear();
    bool writable = false;
    try {
      writable = append_cache_member(m_written, m_path, CachedFileView{m_hash, last_modified});
    } catch (...) {
    }
    if (!writable || end < m_next_member ||
        m_text.substr(m_next_member, end - m_next_member) != m_written) {
      m_as_saved = false;
    }
    m_next_member = end + 1;  // past the comma or the closing brace
    ++m_members;
  }

  FileCache::Piece m_entries;
  const json_events::Reader* m_reader = nullptr;
  std::string_view m_text;
  bool m_as_saved = false;
  std::size_t m_next_member = 1;  // past the opening brace
  std::size_t m_members = 0;
  std::string m_written;
  std::vector<Frame> m_stack;
  // The texts of the entry being read, reused from one entry to the next.
  std::string m_path;
  std::string m_hash;
  Field m_current_field = Field::None;
  int m_skip_depth = 0;
  std::optional<std::string> m_error;
};

// A large cache read in pieces on the worker pool (see `TextPieces`), each beginning at a
// member as the writer ends the one before (`}},` before the next path's quote). Nothing
// when that fails: the whole text is then read on one thread, which also gives the error of
// the first fault.
std::optional<FileCache> read_in_pieces(std::string_view text, bool& as_saved) {
  if (!text.starts_with("{\"") || text.back() != '}') return std::nullopt;
  const TextPieces starts(text, 1, "}},\"");
  if (starts.size() < 2) return std::nullopt;
  std::vector<FileCache::Piece> pieces(starts.size());
  std::vector<std::size_t> members(starts.size(), 0);
  std::vector<unsigned char> saved(starts.size(), 0);
  auto last_stop = starts.read_all(
      [&](std::size_t k, std::size_t from, std::size_t until) -> std::optional<std::size_t> {
        CacheReader reader;
        reader.begin_piece(from);
        json_events::Reader events(text);
        reader.follow(events, text);
        if (events.read_run(reader, {json_events::Container::Object}, from, until) !=
            json_events::Outcome::Done) {
          return std::nullopt;
        }
        saved[k] = reader.piece_as_saved(events.position());
        members[k] = reader.members_as_saved();
        pieces[k] = std::move(reader.entries());
        return events.position();
      });
  // The last piece closes the object, and nothing follows.
  if (last_stop != text.size() - 1) return std::nullopt;

  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  FileCache cache;
  cache.reserve(total);
  // In the text's order: of a path written twice, the later entry stays.
  for (auto& piece : pieces) cache.append(std::move(piece));
  std::size_t read_as_saved = 0;
  for (auto count : members) read_as_saved += count;
  as_saved = cache.size() == read_as_saved &&
             std::all_of(saved.begin(), saved.end(), [](unsigned char one) { return one != 0; });
  return cache;
}

}  // namespace

Result<FileCache> parse_file_cache(std::string_view text) {
  bool as_saved = false;
  return parse_file_cache(text, as_saved);
}

Result<FileCache> parse_file_cache(std::string_view text, bool& as_saved) {
  if (auto cache = read_in_pieces(text, as_saved)) return std::move(*cache);
  CacheReader reader;
  json_events::Reader events(text);
  reader.follow(events, text);
  switch (events.read(reader)) {
    case json_events::Outcome::Done: {
      FileCache cache;
      cache.reserve(reader.entries().size());
      cache.append(std::move(reader.entries()));
      as_saved = reader.as_saved(cache);
      return cache;
    }
    case json_events::Outcome::Invalid:
    case json_events::Outcome::TooDeep:
      reader.refuse(json_events::error_text(text));
      break;
    case json_events::Outcome::Stopped:
      break;
  }
  if (reader.error() && !reader.error()->empty()) return fail(*reader.error());
  return fail("invalid cache file");
}
