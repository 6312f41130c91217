/*
 * Builds the dispatcher's table of command names and handlers once and routes each page call to
 * the handler whose name matches. Inline entries run and settle the call before returning, while
 * task entries start a task on the shell runtime. The constructor binds the shared launcher state
 * into the entries that need it. Every call's responder is first wrapped in a once-only responder,
 * which the wrappers then reuse.
 */
#include "app/invoke_handler.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_wrappers.h"
#include "app/select_game_folder.h"
#include "commands/command_responder.h"
#include "kelvoralib/game_commands.h"
#include "session/auth_info.h"
#include "session/login.h"
#include "session/server_connection.h"
#include "settings/settings_commands.h"
#include "update/download.h"
#include "update/file_check.h"
#include "update/hash_file_generation.h"

// Searched front to back, so with a duplicate name only the first entry is ever used.
struct InvokeHandler::Table {
  std::vector<std::pair<std::string_view, CommandHandler>> commands;
};

namespace {

std::vector<std::pair<std::string_view, CommandHandler>> command_table(
    const std::shared_ptr<GameState>& state) {
  // Built once per dispatcher; captured values such as state->is_launching are taken here and
  // handed to every later call of that command.
  return {
      // Inline: run on the main thread, settled before the dispatcher returns.
      {"set_auth_info", inline_command<set_auth_info>(
                            arg<std::string>("authKey"), arg<std::string>("userName"),
                            arg<std::int32_t>("userNo"), arg<std::string>("characterCount"))},
      {"save_game_path_to_config",
       inline_command<save_game_path_to_config>(arg<std::string>("path"))},
      {"get_game_path_from_config", inline_command<get_game_path_from_config>()},
      {"save_language_to_config",
       inline_command<save_language_to_config>(arg<std::string>("language"))},
      {"get_language_from_config", inline_command<get_language_from_config>()},

      // Tasks: one line per command, body parameters in order (supplied ones first).
      {"handle_logout", task_command<handle_logout>(captured(state->is_launching))},
      {"login", task_command<login>(arg<std::string>("username"), arg<std::string>("password"))},
      {"check_server_connection", task_command<check_server_connection>()},
      {"select_game_folder", task_command<select_game_folder>(app_param)},
      {"get_files_to_update", task_command<get_files_to_update>(window_param)},
      {"check_update_required", task_command<check_update_required>(window_param)},
      {"update_file", task_command<update_file>(
                          app_param, window_param, arg<FileInfo>("fileInfo"),
                          arg<std::uint64_t>("totalFiles"), arg<std::uint64_t>("currentFileIndex"),
                          arg<std::uint64_t>("totalSize"), arg<std::uint64_t>("downloadedSize"))},
      {"download_all_files",
       task_command<download_all_files>(app_param, window_param,
                                        arg<std::vector<FileInfo>>("filesToUpdate"))},
      {"generate_hash_file", task_command<generate_hash_file>(window_param)},
      {"handle_launch_game", task_command<handle_launch_game>(app_param, captured(state))},
      {"get_game_status", task_command<get_game_status>(captured(state))},
      {"reset_launch_state", task_command<reset_launch_state>(captured(state))},
  };
}

}  // namespace

// The table is const and shared, so copies of the dispatcher reuse it without rebuilding.
InvokeHandler::InvokeHandler(std::shared_ptr<GameState> state)
    : m_table(std::make_shared<const Table>(Table{command_table(state)})) {}

void InvokeHandler::operator()(CommandCall call) const {
  // Wrapping here lets the wrappers' once() find this responder instead of wrapping again, and
  // keeps a handle for rejecting after call is moved away.
  auto responder = std::make_shared<OnceResponder>(call.command, std::move(call.responder));
  call.responder = responder;
  for (const auto& [name, handler] : m_table->commands) {
    if (name == call.command) {
      try {
        handler(std::move(call));
      } catch (const std::exception& error) {
        // call was moved into the handler, so the text uses name rather than call.command.
        responder->reject_text(body_fault_text(std::string(name), error.what()));
      }
      return;
    }
  }
  // Reached only when no entry matched, so call is still intact.
  responder->reject_text("command " + call.command + " not found");
}
