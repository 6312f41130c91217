/*
 * Walks the game folder and builds the document the backend publishes: every regular file below a
 * subfolder, with its digest, size and download URL, sorted by path. A file that cannot be listed
 * is skipped with a warning line instead of failing the build, so the service still starts with a
 * partial list.
 */
#include "installation_hash_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "confined_path.h"
#include "runtime/utf8.h"
#include "update/file_digests.h"
#include "update/hash_file_generation.h"

namespace fs = std::filesystem;

bool is_local_only_path(const std::string& relative) {
  // A path with no '/' names a file directly in the game folder. The empty path is left out as
  // well.
  if (relative.empty() || relative.find('/') == std::string::npos) return true;
  // The same prefixes the launcher's own generation leaves out.
  for (std::string_view prefix : EXCLUDED_PATHS) {
    // The comparison is on the raw text, not by component, so a prefix matches any path that
    // begins with those characters.
    if (std::string_view(relative).substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

InstallationHashFile build_installation_hash_file(const fs::path& game_folder,
                                                  const std::string& file_server_url) {
  InstallationHashFile result;
  Json files = Json::array();
  std::error_code error;
  fs::path root = fs::canonical(game_folder, error);
  if (error || !fs::is_directory(root, error)) {
    result.warnings += "no game files at " + game_folder.string() + ": the hash file is empty\n";
    result.document = Json{{"files", files}};
    return result;
  }

  std::vector<std::string> paths;
  // Directory links are not entered, because follow_directory_symlink is not set. An error stops
  // the walk, keeps what was already gathered and is reported after the loop.
  fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    std::error_code status_error;
    if (!walk->is_regular_file(status_error)) continue;  // links followed, as the launcher does
    std::string relative = walk->path().lexically_relative(root).generic_string();
    if (is_local_only_path(relative)) continue;
    // This is the same check the file server applies, so each listed file can also be downloaded;
    // a link to a file outside the root fails it.
    if (!resolve_confined_path(root, relative)) {
      result.warnings += "left out " + relative + ": it is a link to a place outside\n";
      continue;
    }
    paths.push_back(std::move(relative));
  }
  if (error) result.warnings += "walking " + root.string() + ": " + error.message() + "\n";
  // Sorting makes the document's order independent of the order the directory walk returns.
  std::sort(paths.begin(), paths.end());

  for (const std::string& relative : paths) {
    auto streamed = digest_file(root / relative);
    if (!std::holds_alternative<FileDigest>(streamed)) {
      result.warnings += "left out " + relative + ": it cannot be read\n";
      continue;
    }
    const auto& digest = std::get<FileDigest>(streamed);
    if (!is_valid_utf8(relative)) {  // a JSON document cannot list such a name
      result.warnings += "left out a file whose name is not UTF-8\n";
      continue;
    }
    Json entry = Json::object();
    entry["path"] = relative;
    entry["hash"] = digest.hex;
    entry["size"] = digest.size;
    entry["url"] = file_server_url + "/files/" + relative;
    files.push_back(std::move(entry));
    ++result.file_count;
    result.total_size += digest.size;
  }
  result.document = Json::object();
  result.document["files"] = std::move(files);
  return result;
}
