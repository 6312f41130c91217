/*
 * Reads the service's hash file leniently as a reference for tests: hash_file_entries finds the
 * `files` array, and read_file_entry_leniently turns each entry into a FileInfo, keeping only
 * values of the expected type.
 */
#include "support/hash_file_reference.h"

#include <cstdint>
#include <string>

namespace {

std::string lenient_text(const Json& entry, const char* key) {
  auto member = entry.find(key);
  // A missing key or a value of another type, such as a number under "path", gives "".
  if (member == entry.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

}  // namespace

// The pointer points into `document` and is valid only while that document lives.
const Json* hash_file_entries(const Json& document) {
  if (!document.is_object()) return nullptr;
  auto files = document.find("files");
  if (files == document.end() || !files->is_array()) return nullptr;
  return &*files;
}

FileInfo read_file_entry_leniently(const Json& entry) {
  FileInfo info;
  if (!entry.is_object()) return info;
  info.path = lenient_text(entry, "path");
  info.hash = lenient_text(entry, "hash");
  info.url = lenient_text(entry, "url");
  if (auto size = entry.find("size"); size != entry.end()) {
    if (size->is_number_unsigned()) {
      info.size = size->get<std::uint64_t>();
    } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
      info.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
    }
  }
  return info;
}
