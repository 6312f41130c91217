#pragma once

#include <memory>
#include <string>

#include "commands/command_call.h"
#include "kelvoralib/game_state.h"
#include "runtime/result.h"
#include "runtime/task.h"

// Accepts or refuses a launch and starts the launch task; answers before the game starts.
runtime::Task<Result<std::string>> handle_launch_game(std::shared_ptr<AppHandle> app,
                                                      std::shared_ptr<GameState> state);

// True while a game runs or a launch is under way.
runtime::Task<Result<bool>> get_game_status(std::shared_ptr<GameState> state);

// Clears the launching flag; a launch under way goes on.
runtime::Task<Result<void>> reset_launch_state(std::shared_ptr<GameState> state);

// `Binaries/Kelvora.exe` under `game_folder`, joined by the platform's rules.
std::string game_executable_path(const std::string& game_folder);
