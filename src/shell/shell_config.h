#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/embedded_file.h"

namespace shell {

// A window icon: `size` x `size` pixels, 4 bytes a pixel (R, G, B, A), rows top to bottom.
struct WindowIcon {
  int size = 0;
  std::vector<std::uint8_t> rgba;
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
