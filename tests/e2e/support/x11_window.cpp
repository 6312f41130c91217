/*
 * Finds and inspects X windows of another process by running xdotool, xprop and xwininfo through
 * test_display::run_command and reading their text output.
 */
#include "e2e/support/x11_window.h"

#include <regex>
#include <thread>

#include "shell/support/virtual_display.h"

Result<std::string> wait_for_window(pid_t pid, const std::string& title,
                                    std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last_error;
  while (std::chrono::steady_clock::now() < deadline) {
    // ^ and $ make the name pattern match the whole title only.
    auto found = test_display::run_command("xdotool search --all --onlyvisible --pid " +
                                           std::to_string(pid) + " --name '^" + title + "$'");
    // Kept only so a timeout can report the last tool error.
    if (!found) last_error = found.error();
    // --all: both the process and the title must match (xdotool ORs them by default). Of the
    // program's own windows, message boxes and dialogs name the window they belong to.
    std::string candidates = found ? *found : "";
    // Walks the ids one newline-ended line at a time.
    for (std::size_t start = 0, end; (end = candidates.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string window = candidates.substr(start, end - start);
      auto owner = test_display::run_command("xprop -id " + window + " WM_TRANSIENT_FOR");
      // xprop answers "not found" when the window has no WM_TRANSIENT_FOR, meaning it belongs to
      // no other window; the first such id is returned.
      if (owner && owner->find("not found") != std::string::npos) return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("no window \"" + title + "\" appeared: " + last_error);
}

Result<WindowGeometry> window_geometry(const std::string& window) {
  auto info = test_display::run_command("xwininfo -id " + window);
  if (!info) return fail(info.error());
  // Reads the integer after a label and its colon, so "  Width: 1282" gives 1282; a missing label
  // gives -1.
  auto number = [&](const char* label) {
    std::smatch match;
    std::regex pattern(std::string(label) + R"(:\s+(-?\d+))");
    return std::regex_search(*info, match, pattern) ? std::stoi(match[1]) : -1;
  };
  return WindowGeometry{number("Absolute upper-left X"), number("Absolute upper-left Y"),
                        number("Width"), number("Height")};
}

Result<std::string> window_properties(const std::string& window) {
  return test_display::run_command("xprop -id " + window);
}
