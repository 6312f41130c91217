// The service's hash file as the file check reads it: checked in one pass (in pieces at once
// for a large text, which the input repeated as the elements of a list makes), each element of
// `files` then read on its own, leniently, and each path confined to the game folder. The
// one-pass reading must agree with a document read by the JSON text reader (the same
// refusals, the same list, the same entries); the strict reader, where it accepts the list,
// must agree too; the entries must survive the hash-file writer; and no accepted path may
// lead out of the game folder.
#include <filesystem>
#include <vector>

#include "fuzz_support.h"
#include "runtime/json_text.h"
#include "support/hash_file_reference.h"
#include "update/file_info.h"
#include "update/path_confinement.h"
#include "update/server_hash_file.h"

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

void check(std::string_view text) {
  auto hash_file = ServerHashFile::read(std::string(text));
  auto parsed = parse_json_text(text);
  fuzz::require(hash_file.has_value() == parsed.has_value(), "the readers disagree on JSON");
  if (!parsed) {
    fuzz::require(hash_file.error() == parsed.error(), "another error text than the reader's");
    return;
  }
  const Json& document = *parsed;
  const Json* entries = hash_file_entries(document);
  fuzz::require(hash_file->has_file_list() == (entries != nullptr),
                "the readers disagree on files");
  if (entries == nullptr) return;
  std::vector<FileInfo> files = read_leniently(document);
  fuzz::require(hash_file->size() == files.size(), "the readers found other numbers of entries");
  FileInfo entry;
  for (std::size_t i = 0; i < files.size(); ++i) {
    read_hash_file_entry(hash_file->entry_text(i), entry);
    fuzz::require(entry == files[i], "an entry read on its own differs from the document's");
  }
  for (const FileInfo& file : files) require_confined(file.path);

  auto strict = read_file_info_list(*entries);
  if (strict) fuzz::require(*strict == files, "the strict and the lenient reader disagree");

  std::string written = hash_file_text(files);
  auto again = parse_json_text(written);
  fuzz::require(again.has_value(), "the written hash file is not JSON");
  fuzz::require(read_leniently(*again) == files, "the entries changed through the writer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  check(text);
  // The input as each element of a list long enough to be read in pieces.
  if (!text.empty() && text.size() <= 2048) check(fuzz::repeated_in("{\"files\":[", text, "]}"));
  return 0;
}
