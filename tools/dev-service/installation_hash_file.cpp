#include "installation_hash_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "confined_path.h"

namespace {

namespace fs = std::filesystem;

// Files and folders of the game client's installation that are its own, per machine.
constexpr std::array<std::string_view, 20> kLocalOnlyPrefixes{
    "$Patch",
    "Binaries/cookies.dat",
    "KVGame/GuildFlagUpload",
    "KVGame/GuildLogoUpload",
    "KVGame/ImageCache",
    "KVGame/Logs",
    "KVGame/Screenshots",
    "KVGame/Config/KVEngine.ini",
    "KVGame/Config/KVGame.ini",
    "KVGame/Config/KVInput.ini",
    "KVGame/Config/KVLightmass.ini",
    "KVGame/Config/KVOption.ini",
    "KVGame/Config/KVSystemSettings.ini",
    "KVGame/Config/KVTBASettings.ini",
    "KVGame/Config/KVUI.ini",
    "Launcher.exe",
    "local.db",
    "version.ini",
    "unins000.dat",
    "unins000.exe",
};

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct FileDigest {
  std::string hex;
  uint64_t size = 0;
};

// Streams the file through a fixed buffer so that memory does not grow with file size.
bool sha256_of_file(const fs::path& path, FileDigest& digest) {
  std::ifstream input(path, std::ios::binary);
  if (!input) return false;
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<char> buffer(1 << 20);
  digest.size = 0;
  while (input) {
    input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto count = static_cast<size_t>(input.gcount());
    if (count == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), count) != 1) return false;
    digest.size += count;
  }
  if (input.bad()) return false;
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), bytes.data(), &length) != 1) return false;
  static constexpr char kDigits[] = "0123456789abcdef";
  digest.hex.clear();
  for (unsigned int index = 0; index < length; ++index) {
    digest.hex += kDigits[bytes[index] >> 4];
    digest.hex += kDigits[bytes[index] & 0x0F];
  }
  return true;
}

}  // namespace

bool is_local_only_path(const std::string& relative) {
  if (relative.empty() || relative.find('/') == std::string::npos) return true;
  for (std::string_view prefix : kLocalOnlyPrefixes) {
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
  fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    std::error_code status_error;
    if (!walk->is_regular_file(status_error)) continue;  // links followed, as the launcher does
    std::string relative = walk->path().lexically_relative(root).generic_string();
    if (is_local_only_path(relative)) continue;
    if (!resolve_confined_path(root, relative)) {
      result.warnings += "left out " + relative + ": it is a link to a place outside\n";
      continue;
    }
    paths.push_back(std::move(relative));
  }
  if (error) result.warnings += "walking " + root.string() + ": " + error.message() + "\n";
  std::sort(paths.begin(), paths.end());

  for (const std::string& relative : paths) {
    FileDigest digest;
    if (!sha256_of_file(root / relative, digest)) {
      result.warnings += "left out " + relative + ": it cannot be read\n";
      continue;
    }
    Json entry = Json::object();
    entry["path"] = relative;
    entry["hash"] = digest.hex;
    entry["size"] = digest.size;
    entry["url"] = file_server_url + "/files/" + relative;
    try {
      std::string checked = entry.dump();  // a name that is not UTF-8 cannot be listed
    } catch (const Json::exception&) {
      result.warnings += "left out a file whose name is not UTF-8\n";
      continue;
    }
    files.push_back(std::move(entry));
    ++result.file_count;
    result.total_size += digest.size;
  }
  result.document = Json::object();
  result.document["files"] = std::move(files);
  return result;
}
