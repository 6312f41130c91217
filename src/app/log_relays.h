#pragma once

#include <memory>
#include <utility>

#include "commands/command_call.h"
#include "kelvoralib/library_logger.h"
#include "runtime/channel.h"
#include "runtime/task.h"

// The channel from `forward_library_logs` to the pages' relay. Lines wait there (up to 100)
// until the window exists and `emit_log_messages` runs.
std::pair<runtime::Sender<LogLine>, runtime::Receiver<LogLine>> ui_log_channel();

// Prints every library line as "Kelvoralib: <line>" and passes it on towards the pages,
// waiting while their channel is full. Ends when the library channel is closed and empty.
runtime::Task<void> forward_library_logs(runtime::Receiver<LogLine> from,
                                         runtime::Sender<LogLine> to);

// Emits every line to all windows as the event `log_message`; a failed emit is ignored.
// Ends when the channel is closed and empty.
runtime::Task<void> emit_log_messages(runtime::Receiver<LogLine> from,
                                      std::shared_ptr<AppHandle> app);
