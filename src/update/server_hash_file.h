#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/memory_areas.h"
#include "runtime/result.h"
#include "update/file_info.h"

// The service's hash file as the file check reads it: the body, checked to be JSON in one
// pass, and where each element of its `files` array lies in it. The elements are read later,
// each on its own and leniently, by the workers that examine them, so a large list costs
// one pass over the text and a few bytes per element, never a document of values.
class ServerHashFile {
 public:
  struct Span {
    std::size_t offset;
    std::size_t length;
  };

  // The body as JSON, or the error text of the program's reader of outside JSON text for a
  // body that is not (also for one nested deeper than that reader allows).
  static Result<ServerHashFile> read(std::string body);

  // Whether the document is an object whose (last) member `files` is an array.
  bool has_file_list() const { return m_has_file_list; }
  std::size_t size() const { return m_entries.size(); }
  std::string_view entry_text(std::size_t index) const {
    return std::string_view(m_body).substr(m_entries[index].offset, m_entries[index].length);
  }

 private:
  std::string m_body;
  bool m_has_file_list = false;
  LargeArray<Span> m_entries;
};

// One element of `files`, read leniently into `entry` (its texts keep their capacity): each
// value on its own, the later of repeated members counting, "" or 0 for whatever is absent
// or of another type, the four defaults for an element that is not an object. `text` is one
// element as `ServerHashFile` found it, so it is known to be JSON.
void read_hash_file_entry(std::string_view text, FileInfo& entry);
