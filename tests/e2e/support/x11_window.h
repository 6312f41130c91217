#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "runtime/result.h"

// A top-level window of another process on the private display, seen through the X tools.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The id of the visible top-level window of process `pid` titled exactly `title` (not a
// dialog that belongs to another window), once it exists.
Result<std::string> wait_for_window(pid_t pid, const std::string& title,
                                    std::chrono::milliseconds timeout);
Result<WindowGeometry> window_geometry(const std::string& window);
// xprop's listing of the window's properties.
Result<std::string> window_properties(const std::string& window);
