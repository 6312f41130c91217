/*
 * Reads and writes `FileInfo` records as JSON. A record may be read from an object holding `path`,
 * `hash`, `size` and `url` in any order, other keys ignored, or from an array of exactly those
 * four in that order. Both forms fill a `PartialRecord` through `take_field`, so each value is
 * checked the same way. Records are written as objects, either as values or, for the hash file, as
 * text built directly.
 */
#include "update/file_info.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "commands/json_value_readers.h"
#include "runtime/json_events.h"

namespace {

constexpr std::string_view kExpectRecord = "struct FileInfo";
constexpr std::string_view kExpectFourElements = "struct FileInfo with 4 elements";
constexpr std::string_view kExpectFewerElements = "fewer elements in array";

enum class Field { Path, Hash, Size, Url };
// The order must match `Field`: `field_for_key` casts the index to a `Field`, and the array form
// reads position i as field i.
constexpr std::array<std::string_view, 4> kFieldKeys = {"path", "hash", "size", "url"};

// Each member stays empty until its value is taken, so a missing one can be told apart from a zero
// or an empty text.
struct PartialRecord {
  std::optional<std::string> path, hash, url;
  std::optional<std::uint64_t> size;
};

// Checks one member's value and stores it; the reason of a wrong value otherwise.
Result<void> take_field(PartialRecord& record, Field field, const Json& value) {
  if (field == Field::Size) {
    auto size = read_uint64_value(value);
    if (!size) return std::move(size).take_error();
    record.size = *size;
    return ok();
  }
  auto text = read_string_value(value);
  if (!text) return std::move(text).take_error();
  auto& slot = field == Field::Path ? record.path : field == Field::Hash ? record.hash : record.url;
  slot = std::move(*text);
  return ok();
}

std::optional<Field> field_for_key(std::string_view key) {
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
    if (kFieldKeys[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

Result<FileInfo> read_object_form(const Json& object) {
  PartialRecord record;
  for (const auto& [key, value] : object.items()) {
    auto field = field_for_key(key);
    // Unknown keys are skipped rather than refused.
    if (!field) continue;
    if (auto taken = take_field(record, *field, value); !taken)
      return std::move(taken).take_error();
  }
  // Missing members are reported one at a time, in this fixed order.
  if (!record.path) return fail(missing_field_reason("path"));
  if (!record.hash) return fail(missing_field_reason("hash"));
  if (!record.size) return fail(missing_field_reason("size"));
  if (!record.url) return fail(missing_field_reason("url"));
  return FileInfo{std::move(*record.path), std::move(*record.hash), *record.size,
                  std::move(*record.url)};
}

Result<FileInfo> read_array_form(const Json& array) {
  PartialRecord record;
  for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
    // A short array reports the index where it ran out: three elements give
    // `invalid_length_reason(3, ...)`.
    if (i >= array.size()) return fail(invalid_length_reason(i, kExpectFourElements));
    if (auto taken = take_field(record, static_cast<Field>(i), array[i]); !taken) {
      return std::move(taken).take_error();
    }
  }
  // The length is checked only after the first four are read, so a wrong value among them is
  // reported before an extra element.
  if (array.size() > kFieldKeys.size()) {
    return fail(invalid_length_reason(array.size(), kExpectFewerElements));
  }
  return FileInfo{std::move(*record.path), std::move(*record.hash), *record.size,
                  std::move(*record.url)};
}

}  // namespace

void to_json(Json& json, const FileInfo& info) {
  // Always the object form, even for a record that was read from an array.
  json = Json::object();
  json["path"] = info.path;
  json["hash"] = info.hash;
  json["size"] = info.size;
  json["url"] = info.url;
}

Json file_info_to_json(const FileInfo& info) {
  return Json(info);
}

Json file_info_list_to_json(const std::vector<FileInfo>& files) {
  Json list = Json::array();
  for (const auto& info : files) list.push_back(Json(info));
  return list;
}

Result<FileInfo> read_file_info(const Json& value) {
  if (value.is_object()) return read_object_form(value);
  if (value.is_array()) return read_array_form(value);
  return fail(invalid_type_reason(value, kExpectRecord));
}

Result<std::vector<FileInfo>> read_file_info_list(const Json& value) {
  // A list stops at its first bad element and returns that element's reason.
  if (!value.is_array()) return fail(invalid_type_reason(value, kExpectSequence));
  std::vector<FileInfo> files;
  files.reserve(value.size());
  for (const auto& element : value) {
    auto info = read_file_info(element);
    if (!info) return std::move(info).take_error();
    files.push_back(std::move(*info));
  }
  return files;
}

Json hash_file_document(const std::vector<FileInfo>& files) {
  Json document = Json::object();
  document["files"] = file_info_list_to_json(files);
  return document;
}

std::string hash_file_text(const std::vector<FileInfo>& files) {
  // Written straight out rather than through a document of values, whose many small parts
  // cost more to make than the text itself.
  std::string text = "{\"files\":[";
  // Around 192 bytes per record, as an estimate; longer records only make the string grow.
  text.reserve(text.size() + files.size() * 192 + 2);
  auto append_string = [&text](const std::string& value) {
    // Plain text goes in quotes as it is. Other text is serialised compactly, and invalid UTF-8 is
    // replaced rather than thrown on.
    if (json_events::is_plain_json_text(value)) {
      text += '"';
      text += value;
      text += '"';
    } else {
      text += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  };
  // 24 characters hold the 20 digits of the largest 64-bit value.
  char digits[24];
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) text += ',';
    text += "{\"path\":";
    append_string(files[i].path);
    text += ",\"hash\":";
    append_string(files[i].hash);
    text += ",\"size\":";
    // `to_chars` writes no terminator, so exactly the digits up to `ptr` are appended.
    text.append(digits, std::to_chars(digits, digits + sizeof digits, files[i].size).ptr);
    text += ",\"url\":";
    append_string(files[i].url);
    text += '}';
  }
  text += "]}";
  return text;
}
