#pragma once

#include <memory>

#include "commands/command_call.h"
#include "kelvoralib/game_state.h"

// The command dispatcher the shell calls on the main thread for every page call that it does
// not answer itself. When a call returns, an inline command's call is settled, a task
// command is started, and an unknown command is rejected with "command <name> not found".
// Its table holds the launcher state for the commands that use it; copies share the table.
class InvokeHandler {
 public:
  explicit InvokeHandler(std::shared_ptr<GameState> state);

  void operator()(CommandCall call) const;

 private:
  struct Table;
  std::shared_ptr<const Table> m_table;
};
