#pragma once

#include <memory>

#include "commands/command_call.h"
#include "kelvoralib/library_logger.h"
#include "runtime/channel.h"
#include "runtime/result.h"

// The shell's setup step: once window `main` exists and before the event loop runs, starts
// the relay that brings waiting and later log lines to the pages. Fails when there is no
// window `main`.
Result<void> setup_app(std::shared_ptr<AppHandle> app, runtime::Receiver<LogLine> ui_log_receiver);
