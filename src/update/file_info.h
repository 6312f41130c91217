#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/result.h"

// One file of the game installation as the service's file list gives it.
struct FileInfo {
  std::string path;  // relative to the game folder, "/" separators
  std::string hash;  // SHA-256 of the content, 64 lower-case hexadecimal characters
  std::uint64_t size = 0;
  std::string url;  // where the file is downloaded from

  bool operator==(const FileInfo&) const = default;
};

// Writer: an object with `path`, `hash`, `size`, `url` in that order. Lets `Json(list)`
// write a list of records as an array.
void to_json(Json& json, const FileInfo& info);
Json file_info_to_json(const FileInfo& info);
Json file_info_list_to_json(const std::vector<FileInfo>& files);

// Strict readers for command arguments: an object or a four-element array per record, a
// JSON array for a list. A failure carries the reason of the first fault found.
Result<FileInfo> read_file_info(const Json& value);
Result<std::vector<FileInfo>> read_file_info_list(const Json& value);

// The hash-file document: an object whose one member `files` holds the list.
Json hash_file_document(const std::vector<FileInfo>& files);
// The document as compact text: no whitespace between tokens, no line break at the end.
// Never fails: bytes that are not UTF-8 are replaced.
std::string hash_file_text(const std::vector<FileInfo>& files);
