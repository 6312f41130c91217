#pragma once

#include <gtk/gtk.h>

#include <string>

#include "runtime/unique_function.h"

namespace shell {

struct MessageDialogRequest {
  std::string text;
  std::string title;
  std::string kind;  // "info", "warning" or "error"; anything else shows as "info"
};

// Main thread: shows a message box with one OK button over `parent` and returns at once;
// `done(true)` when OK is chosen, `done(false)` when the box is closed otherwise (Escape,
// the window manager's close).
void show_message_dialog(GtkWindow* parent, const MessageDialogRequest& request,
                         runtime::UniqueFunction<void(bool)> done);

}  // namespace shell
