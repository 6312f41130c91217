#pragma once

#include "shell/shell_config.h"

namespace shell {

// The launcher's window icon, 256 x 256 RGBA: a golden "W" on a dark rounded tile. It is
// drawn by code compiled into the program, so no image file is read at run time.
WindowIcon launcher_window_icon();

}  // namespace shell
