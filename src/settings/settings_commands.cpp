/*
 * Exposes the game path and language as read and save commands. Reads go through load_game_config.
 * Saves go through save_setting, which finds the file, reads it whole, changes one key in section
 * game and writes it back.
 */
#include "settings/settings_commands.h"

#include <string_view>

#include "runtime/log.h"
#include "settings/ini_reader.h"
#include "settings/ini_writer.h"
#include "settings/settings.h"

namespace {

constexpr std::string_view kLogTarget = "wrenfall";

// A file that fails to read is never overwritten, so comments or lines the reader rejects cannot
// be lost through a save.
Result<void> save_setting(std::string_view key, std::string value) {
  auto path = find_config_path();
  if (!path) return fail("Config file not found");
  auto document = read_ini_file(*path);
  if (!document) return fail("Failed to load config: " + document.error());
  // Adds section game, or the key, at the end when either is missing, and removes duplicate values
  // of the key.
  document->set("game", key, std::move(value));
  auto written = write_ini_file(*path, *document);
  if (!written) return fail("Failed to write config: " + written.error());
  return ok();
}

}  // namespace

Result<void> save_game_path_to_config(std::string path) {
  return save_setting("path", std::move(path));
}

Result<std::string> get_game_path_from_config() {
  auto config = load_game_config();
  if (!config) {
    // Only the path command renames the not-found text, and the language command passes it on
    // unchanged.
    if (config.error().find("Config file not found") != std::string::npos) {
      return fail("kelvora_config.ini is missing");
    }
    return std::move(config).take_error();
  }
  // The path is returned without checking that it exists.
  return config->game_path.string();
}

Result<void> save_language_to_config(std::string language) {
  logging::info(kLogTarget, "Attempting to save language {} to config file", language);
  auto saved = save_setting("lang", std::move(language));
  if (saved) logging::info(kLogTarget, "Language successfully saved to config");
  return saved;
}

Result<std::string> get_language_from_config() {
  logging::info(kLogTarget, "Attempting to read language from config file");
  auto config = load_game_config();
  if (!config) return std::move(config).take_error();
  logging::info(kLogTarget, "Language read from config: {}", config->language);
  return std::move(config->language);
}
