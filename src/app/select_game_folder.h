#pragma once

#include <memory>
#include <string>

#include "commands/command_call.h"
#include "runtime/result.h"
#include "runtime/task.h"

inline constexpr const char* kFolderSelectionFailed = "Folder selection cancelled or failed";

// Asks the player for the game's installation folder in the platform's folder dialog and
// answers its path; the dialog's window stays separate, so the launcher stays usable. Saves
// nothing: the pages store the answer with `save_game_path_to_config`.
runtime::Task<Result<std::string>> select_game_folder(std::shared_ptr<AppHandle> app);
