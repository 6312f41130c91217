#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/result.h"

// The settings file `kelvora_config.ini`: section `game` with `path` (the game folder, the
// one that holds `Binaries`) and `lang` (the language code). The program never creates it.
inline constexpr const char* kConfigFileName = "kelvora_config.ini";

// Looks in the current directory, then its parent, then the executable's folder; the
// executable's folder is not tried when the current directory is a root.
std::optional<std::filesystem::path> find_config_path();

// The search itself, for a given current directory and executable folder.
std::optional<std::filesystem::path> find_config_path_from(
    const std::filesystem::path& current_dir,
    const std::optional<std::filesystem::path>& executable_dir);

struct GameConfig {
  std::filesystem::path game_path;
  std::string language;
};

// Both settings, or "Config file not found", "Failed to load config: <reader's text>",
// "Game section not found in config", "Game path not found in config",
// "Game language not found in config".
Result<GameConfig> load_game_config();
