#pragma once

#include <memory>
#include <string>

#include "commands/command_call.h"
#include "runtime/async_mutex.h"
#include "runtime/child_process.h"
#include "runtime/result.h"
#include "runtime/task.h"

// What an accepted launch hands the launch task.
struct LaunchRequest {
  std::shared_ptr<AppHandle> app;
  std::string account_name;
  std::string characters_count;
  std::string ticket;
  std::string language;
  std::string game_path;
  std::shared_ptr<runtime::AsyncMutex<bool>> is_launching;
};

// Runs one accepted launch to its end and reports it to the pages: `game_status_changed`
// true, `game_status`, `game_ended`, `game_status_changed` false.
runtime::Task<void> launch_game_task(LaunchRequest request);

// Stores the credentials, opens the bridge window, starts the game and waits for its end.
runtime::Task<Result<process::ExitStatus>> run_game(std::string account_name,
                                                    std::string characters_count,
                                                    std::string ticket, std::string language,
                                                    std::string game_path);

// "ExitStatus(ExitStatus(<code>))". A process ended by a signal has no code; it is written
// "ExitStatus(ExitStatus(signal <number>))" so it never reads as a normal exit.
std::string render_exit_status(const process::ExitStatus& status);
