#include "update/server_hash_file.h"

#include <optional>
#include <utility>

#include "runtime/json_events.h"
#include "update/text_pieces.h"

namespace {

using json_events::Number;
using json_events::NumberKind;

// Finds the elements of the top object's last `files` member while the reader checks the
// whole text. `depth` counts the containers open around the value being handed over.
class FileListFinder {
 public:
  FileListFinder(const json_events::Reader& reader, bool& has_file_list,
                 LargeArray<ServerHashFile::Span>& entries)
      : m_reader(reader), m_has_file_list(has_file_list), m_entries(entries) {}
  // For a run of the elements of the top object's `files` array.
  static FileListFinder inside_file_list(const json_events::Reader& reader, bool& has_file_list,
                                         LargeArray<ServerHashFile::Span>& entries) {
    FileListFinder finder(reader, has_file_list, entries);
    finder.m_depth = 2;
    finder.m_top_is_object = true;
    finder.m_in_file_list = true;
    return finder;
  }

  bool start_object() { return open(); }
  bool start_array() { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string_view key) {
    if (m_depth == 1 && m_top_is_object) m_files_member = key == "files";
    return true;
  }
  bool string(std::string_view) { return scalar(); }
  bool number(const Number&) { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool null() { return scalar(); }

 private:
  // A value of the top object's `files` member starts here: a repeated member replaces the
  // list of the earlier one.
  void member_value(bool array) {
    if (m_depth != 1 || !m_top_is_object || !m_files_member) return;
    m_has_file_list = array;
    m_entries.clear();
    m_in_file_list = array;
  }
  bool in_element_position() const { return m_depth == 2 && m_in_file_list; }

  bool open(bool array = false) {
    if (m_depth == 0) m_top_is_object = !array;
    member_value(array);
    if (in_element_position()) m_element_start = m_reader.value_start();
    ++m_depth;
    return true;
  }
  bool close() {
    --m_depth;
    if (in_element_position()) {
      m_entries.push_back({m_element_start, m_reader.position() - m_element_start});
    } else if (m_depth == 1) {
      m_in_file_list = false;  // the `files` array itself, or another member's value
    }
    return true;
  }
  bool scalar() {
    member_value(false);
    if (in_element_position()) {
      auto start = m_reader.value_start();
      m_entries.push_back({start, m_reader.position() - start});
    }
    return true;
  }

  const json_events::Reader& m_reader;
  bool& m_has_file_list;
  LargeArray<ServerHashFile::Span>& m_entries;
  int m_depth = 0;
  bool m_top_is_object = false;
  bool m_files_member = false;
  bool m_in_file_list = false;
  std::size_t m_element_start = 0;
};

enum class Field { None, Path, Hash, Size, Url };

// The four values of one element; members of any other key, and whatever is nested in a
// member's value, are passed over.
class EntryReader {
 public:
  explicit EntryReader(FileInfo& entry) : m_entry(entry) {}

  bool start_object() {
    value_of_another_type();
    ++m_depth;
    return true;
  }
  bool start_array() {
    // An element that is not an object gives the defaults: nothing more to read.
    if (m_depth == 0) return false;
    value_of_another_type();
    ++m_depth;
    return true;
  }
  bool end_object() { return --m_depth > 0; }
  bool end_array() { return --m_depth > 0; }
  bool key(std::string_view key) {
    if (m_depth != 1) return true;
    m_field = key == "path"   ? Field::Path
              : key == "hash" ? Field::Hash
              : key == "size" ? Field::Size
              : key == "url"  ? Field::Url
                              : Field::None;
    return true;
  }
  bool string(std::string_view value) {
    if (m_depth == 0) return false;
    if (m_depth != 1) return true;
    if (std::string* text = text_field()) {
      text->assign(value);
    } else if (m_field == Field::Size) {
      m_entry.size = 0;
    }
    return true;
  }
  bool number(const Number& number) {
    if (m_depth == 0) return false;
    if (m_depth != 1) return true;
    if (m_field == Field::Size) {
      m_entry.size = number.kind == NumberKind::Unsigned ? number.unsigned_value
                     : number.kind == NumberKind::Signed && number.signed_value >= 0
                         ? static_cast<std::uint64_t>(number.signed_value)
                         : 0;
    } else {
      value_of_another_type();
    }
    return true;
  }
  bool boolean(bool) { return other_scalar(); }
  bool null() { return other_scalar(); }

 private:
  std::string* text_field() {
    switch (m_field) {
      case Field::Path:
        return &m_entry.path;
      case Field::Hash:
        return &m_entry.hash;
      case Field::Url:
        return &m_entry.url;
      default:
        return nullptr;
    }
  }
  // The member's value is not of its type: it reads as the default, also over an earlier
  // member of the same key.
  void value_of_another_type() {
    if (m_depth != 1) return;
    if (std::string* text = text_field()) text->clear();
    if (m_field == Field::Size) m_entry.size = 0;
    m_field = Field::None;
  }
  bool other_scalar() {
    if (m_depth == 0) return false;
    value_of_another_type();
    return true;
  }

  FileInfo& m_entry;
  int m_depth = 0;
  Field m_field = Field::None;
};

constexpr std::string_view FILE_LIST_START = "{\"files\":[";

// The spans of the elements of a large hash file in the form the service writes, an object of
// only the `files` array, read in pieces on the worker pool (see `TextPieces`), each
// beginning at an element as the one before ends (`},{`). Nothing for any other text, or
// when that fails: the whole text is then read on one thread, which also tells the first
// fault.
std::optional<LargeArray<ServerHashFile::Span>> file_list_in_pieces(std::string_view text) {
  if (!text.starts_with(FILE_LIST_START) || text.size() <= FILE_LIST_START.size() ||
      text[FILE_LIST_START.size()] != '{') {
    return std::nullopt;
  }
  const TextPieces starts(text, FILE_LIST_START.size(), "},{");
  if (starts.size() < 2) return std::nullopt;
  std::vector<LargeArray<ServerHashFile::Span>> spans(starts.size());
  auto last_stop = starts.read_all(
      [&](std::size_t k, std::size_t from, std::size_t until) -> std::optional<std::size_t> {
        json_events::Reader reader(text);
        bool has_file_list = true;
        auto finder = FileListFinder::inside_file_list(reader, has_file_list, spans[k]);
        using json_events::Container;
        if (reader.read_run(finder, {Container::Object, Container::Array}, from, until) !=
            json_events::Outcome::Done) {
          return std::nullopt;
        }
        return reader.position();
      });
  // The array closes the object, and nothing follows.
  if (!last_stop || text.substr(*last_stop) != "]}") return std::nullopt;

  LargeArray<ServerHashFile::Span> entries;
  std::size_t total = 0;
  for (const auto& piece : spans) total += piece.size();
  entries.reserve(total);
  for (const auto& piece : spans) entries.insert(entries.end(), piece.begin(), piece.end());
  return entries;
}

}  // namespace

Result<ServerHashFile> ServerHashFile::read(std::string body) {
  ServerHashFile file;
  file.m_body = std::move(body);
  if (auto entries = file_list_in_pieces(file.m_body)) {
    file.m_has_file_list = true;
    file.m_entries = std::move(*entries);
    return file;
  }
  json_events::Reader reader(file.m_body);
  FileListFinder finder(reader, file.m_has_file_list, file.m_entries);
  switch (reader.read(finder)) {
    case json_events::Outcome::Done:
      return file;
    case json_events::Outcome::TooDeep:
    case json_events::Outcome::Invalid:
    case json_events::Outcome::Stopped:
      break;
  }
  auto error = json_events::error_text(file.m_body);
  return fail(error.empty() ? "invalid JSON" : error);
}

void read_hash_file_entry(std::string_view text, FileInfo& entry) {
  entry.path.clear();
  entry.hash.clear();
  entry.url.clear();
  entry.size = 0;
  // One reader per thread: a reader's first use of its room costs more than a small element.
  static thread_local json_events::Reader reader{std::string_view()};
  reader.reset(text);
  EntryReader values(entry);
  reader.read(values);
}
