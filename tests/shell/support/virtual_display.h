#pragma once

#include <string>

#include "runtime/result.h"

// Tests that open windows run on a private X display of their own, so that `ctest` works
// without a screen and never puts windows on the developer's desktop.
namespace test_display {

// Starts one Xvfb for this process on the first call (a free display number chosen by the
// server itself) and points DISPLAY at it; later calls return the same display name. The
// server ends with the process, even when the process crashes.
Result<std::string> use_private_display();

// Runs `command` through /bin/sh with DISPLAY set as above; its standard output, or the
// failure with what it printed.
Result<std::string> run_command(const std::string& command);

}  // namespace test_display
