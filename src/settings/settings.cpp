/*
 * Finds the settings file by checking up to three places in a fixed order, then reads it as INI
 * and requires both game values.
 */
#include "settings/settings.h"

#include <system_error>

#include "settings/ini_reader.h"

namespace {

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error code is swallowed, so an entry that cannot be checked counts as absent and the
  // search moves on.
  return std::filesystem::exists(path, ec);
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // Resolves the Linux /proc link to the running executable.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without this folder the search ends after the parent directory.
  if (ec || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

}  // namespace

std::optional<std::filesystem::path> find_config_path_from(
    const std::filesystem::path& current_dir,
    const std::optional<std::filesystem::path>& executable_dir) {
  auto here = current_dir / kConfigFileName;
  // The first place that exists wins, even if that file later fails to read.
  if (entry_exists(here)) return here;
  // A root has no parent, and then the executable's folder is not tried either.
  if (!current_dir.has_relative_path()) return std::nullopt;
  auto parent = current_dir.parent_path() / kConfigFileName;
  if (entry_exists(parent)) return parent;
  if (!executable_dir) return std::nullopt;
  auto beside_executable = *executable_dir / kConfigFileName;
  if (entry_exists(beside_executable)) return beside_executable;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_config_path() {
  std::error_code ec;
  auto current = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return find_config_path_from(current, executable_dir());
}

Result<GameConfig> load_game_config() {
  auto path = find_config_path();
  if (!path) return fail("Config file not found");
  auto document = read_ini_file(*path);
  if (!document) return fail("Failed to load config: " + document.error());
  // Checked apart from get so that a missing section gets its own message.
  if (!document->section("game")) return fail("Game section not found in config");
  auto game_path = document->get("game", "path");
  if (!game_path) return fail("Game path not found in config");
  auto language = document->get("game", "lang");
  if (!language) return fail("Game language not found in config");
  // Both values are taken as written in the file, with no check that the path exists.
  return GameConfig{std::filesystem::path(*game_path), std::move(*language)};
}
