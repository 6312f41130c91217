#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/embedded_file.h"

namespace shell {

// A window icon: `size` x `size` pixels, 4 bytes a pixel (R, G, B, A), rows top to bottom.
struct WindowIcon {
  int size = 0;
  std::vector<std::uint8_t> rgba;
};

// What a transparent window shows until its page has drawn its first frame, so that it
// never shows black (or whatever lies behind it) while the web process starts: the page's
// own frame, a filled rectangle with rounded corners.
struct WindowBackground {
  std::uint32_t rgb = 0;  // 0xRRGGBB
  double corner_radius = 0;
};

// One window and the page it shows, fixed when the program is built.
struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";  // a path of the page set
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  std::optional<WindowBackground> background;
  bool centred = true;
  bool focused = true;
  bool visible = true;
};

struct ShellConfig {
  // Names the folders of the web view's stored data (local storage) under the user's data
  // and cache folders.
  std::string identifier;
  PageSet pages;
  std::vector<WindowConfig> windows;
  WindowIcon icon;
  // Let a WebDriver session drive the windows. Only the test build of the launcher sets it;
  // the view is then created as controlled by automation and keeps no data on disk.
  bool automation = false;
};

}  // namespace shell
