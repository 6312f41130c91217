#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/json.h"

struct InstallationHashFile {
  Json document;  // {"files": [{path, hash, size, url}, ...]}, sorted by path
  size_t file_count = 0;
  uint64_t total_size = 0;
  std::string warnings;  // one line per file left out, for the console
};

// The hash file the service publishes for `game_folder`, listed as the launcher's hash-file
// generation lists an installation (files directly in the folder and the client's local
// files left out), with url = `file_server_url` + "/files/" + path. Only files that the file
// server will also serve are listed: a link that leads outside the folder is left out.
// A folder that does not exist gives an empty list and a warning.
InstallationHashFile build_installation_hash_file(const std::filesystem::path& game_folder,
                                                  const std::string& file_server_url);

// True for the paths (relative, "/"-separated) that the launcher leaves out of a hash file.
bool is_local_only_path(const std::string& relative);
