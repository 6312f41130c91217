#pragma once

#include "commands/command_call.h"

// The command dispatcher the shell calls on the main thread for every page call that it does
// not answer itself. When it returns, an inline command's call is settled, a task command
// is started, and an unknown command is rejected with "command <name> not found".
void invoke_handler(CommandCall call);
