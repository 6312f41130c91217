#pragma once

#include <string>

#include "runtime/result.h"

// The four inline settings commands. A save rewrites the whole settings file where it was
// found, with the one key changed, and never creates the file.
Result<void> save_game_path_to_config(std::string path);
Result<std::string> get_game_path_from_config();
Result<void> save_language_to_config(std::string language);
Result<std::string> get_language_from_config();
