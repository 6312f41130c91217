#pragma once

#include <string>

#include "runtime/channel.h"

namespace shell {

// Main thread: opens the platform's folder chooser (select-folder mode, not modal, no
// parent window, so the launcher's window stays usable) and returns at once. The chosen
// folder's path, as UTF-8 with unreadable bytes replaced, goes into `reply`; on cancel
// nothing does. `reply` is dropped when the chooser closes, which ends the channel.
void open_folder_picker(const std::string& title, const std::string& start_folder,
                        runtime::Sender<std::string> reply);

}  // namespace shell
