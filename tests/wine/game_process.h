#pragma once

#include "win32/win32.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace host {

// One run of a game program, started as the launcher starts the game.
struct GameRun {
  bool started = false;
  bool ended = false;  // false when it outlived its time limit and was stopped
  DWORD exit_code = 0;
  std::string failure;  // why it did not start or could not be waited for
};

// Starts `program` with the launcher's one argument, the environment of this process with
// `settings` set, and its standard output into the file `output`; waits for its end, at
// most `limit`.
GameRun run_game_process(const std::filesystem::path& program,
                         const std::vector<std::pair<std::wstring, std::wstring>>& settings,
                         const std::filesystem::path& output, std::chrono::milliseconds limit);

}  // namespace host
