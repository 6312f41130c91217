#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game_process.h"
#include "win32/win32.h"

namespace host {

// One launch as the launcher's launch task runs it around the bridge window.
struct Launch {
  std::filesystem::path program;
  // KELVORA_CLIENT_REQUESTS and KELVORA_CLIENT_EXIT_CODE of the game client.
  std::wstring requests = L"";
  std::wstring exit_code = L"0";
  // The client sends the exit message itself: the window's loop ends before the game does.
  bool loop_ends_with_the_game = false;
  // Runs while the bridge window exists, before the game starts.
  std::function<void(HWND)> while_open = nullptr;
};

struct LaunchOutcome {
  HWND window = nullptr;  // null when the bridge window was never made
  GameRun game;
  std::vector<std::string> transcript;  // the game client's, one line each
  std::string output;                   // the game's standard output
  std::size_t log_mark = 0;             // where this launch's log lines begin
};

// Opens the bridge window on a thread of its own, waits for it, runs the game to its end,
// tells the window's loop to end and waits for its thread; checks on the way that each
// step happened, and after it that the window and its class are gone.
LaunchOutcome run_launch(const Launch& launch, const std::filesystem::path& work);

}  // namespace host
