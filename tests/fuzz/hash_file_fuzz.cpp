// The service's hash file as the file check reads it: leniently, entry by entry, each path
// confined to the game folder. The entries must survive the hash-file writer; the strict
// reader, where it accepts the list, must agree with the lenient one; and no accepted path
// may lead out of the game folder.
#include <filesystem>
#include <vector>

#include "fuzz_support.h"
#include "runtime/json_text.h"
#include "update/file_info.h"
#include "update/path_confinement.h"

namespace {

const std::filesystem::path kGameFolder = "/games/kelvora";

void require_confined(const std::string& relative) {
  auto local = confine_to_folder(kGameFolder, relative);
  if (!local) return;
  auto normal = local->lexically_normal();
  auto inside = normal.lexically_relative(kGameFolder);
  fuzz::require(!inside.empty() && *inside.begin() != "..", "a path that leads out: " + relative);
}

std::vector<FileInfo> read_leniently(const Json& document) {
  std::vector<FileInfo> files;
  if (const Json* entries = hash_file_entries(document)) {
    for (const Json& entry : *entries) files.push_back(read_file_entry_leniently(entry));
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the file check gets it: the HTTP answer read as JSON.
  auto parsed = parse_json_text(fuzz::as_text(data, size));
  if (!parsed) return 0;
  const Json& document = *parsed;
  const Json* entries = hash_file_entries(document);
  if (entries == nullptr) return 0;
  std::vector<FileInfo> files = read_leniently(document);
  for (const FileInfo& file : files) require_confined(file.path);

  auto strict = read_file_info_list(*entries);
  if (strict) fuzz::require(*strict == files, "the strict and the lenient reader disagree");

  std::string written = hash_file_text(files);
  auto again = parse_json_text(written);
  fuzz::require(again.has_value(), "the written hash file is not JSON");
  fuzz::require(read_leniently(*again) == files, "the entries changed through the writer");
  return 0;
}
