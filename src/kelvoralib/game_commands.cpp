/*
 * Implements the launch commands around GameState. handle_launch_game takes the launching flag and
 * refuses while a launch is under way or the status channel reports a running game. Otherwise it
 * reads the session and game config and spawns the launch task, which clears the flag when it
 * finishes. get_game_status combines both flags, and reset_launch_state clears only the launching
 * flag.
 */
#include "kelvoralib/game_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "kelvoralib/launch_game_task.h"
#include "runtime/task_runtime.h"
#include "runtime/utf8.h"
#include "session/auth_info.h"
#include "settings/settings.h"

namespace {

// Steps that run under the read lock of the account session: nothing here suspends, so the
// blocking lock never holds a runtime worker across a wait.
Result<std::string> accept_launch(const std::shared_ptr<AppHandle>& app,
                                  const std::shared_ptr<GameState>& state) {
  // The read guard lives until return, so every session field copied into the request comes from
  // the same state.
  auto session = AUTH_INFO().read();
  LaunchRequest request{app,
                        std::to_string(session->user_no),
                        session->character_count,
                        session->auth_key,
                        {},
                        {},
                        state->is_launching};

  auto config = load_game_config();
  if (!config) return fail(config.error());

  auto path = game_executable_path(config->game_path.string());
  struct stat metadata {};
  // Any refusal returned from here reaches handle_launch_game, which clears the launching flag it
  // set.
  if (::stat(path.c_str(), &metadata) != 0) {
    return fail("Game executable not found at: " + path);
  }
  if (!is_valid_utf8(path)) return fail("Invalid path to game executable");

  request.language = config->language;
  request.game_path = path;
  // Spawned, not awaited: the answer returns at once, while the launch task owns the request and
  // clears the flag at its end.
  runtime::shell_runtime().spawn(launch_game_task(std::move(request)));
  return std::string("Game launch initiated");
}

}  // namespace

std::string game_executable_path(const std::string& game_folder) {
  return (std::filesystem::path(game_folder) / "Binaries" / "Kelvora.exe").string();
}

runtime::Task<Result<std::string>> handle_launch_game(std::shared_ptr<AppHandle> app,
                                                      std::shared_ptr<GameState> state) {
  // Held until the answer, so two launches never overlap; the launch task takes it only in
  // its last step.
  auto launching = co_await state->is_launching->lock();
  if (*launching) co_return fail("Game is already launching");
  *launching = true;

  bool running = false;
  {
    auto receiver = co_await state->status_receiver->lock();
    running = receiver->borrow();
  }
  if (running) {
    *launching = false;
    co_return fail("Game is already running");
  }

  auto accepted = accept_launch(app, state);
  if (!accepted) *launching = false;
  co_return accepted;
}

runtime::Task<Result<bool>> get_game_status(std::shared_ptr<GameState> state) {
  bool running = false;
  {
    auto receiver = co_await state->status_receiver->lock();
    running = receiver->borrow();
  }
  // The two locks are taken one after the other, never together; this temporary guard is released
  // at the end of the statement.
  bool launching = *co_await state->is_launching->lock();
  co_return running || launching;
}

runtime::Task<Result<void>> reset_launch_state(std::shared_ptr<GameState> state) {
  *co_await state->is_launching->lock() = false;
  co_return ok();
}
