#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/json.h"
#include "runtime/result.h"
#include "runtime/task.h"

// The settling side of one page call, provided by the shell (and by tests).
class CommandResponder {
 public:
  virtual ~CommandResponder() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(Json value) = 0;
};

// A window of the application, as commands see it: its label and its events.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Emits `event` with `payload` to this window's page; callable from any thread.
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
};

// The application that owns the windows: events to every window, the folder picker.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Emits `event` with `payload` to the pages of all windows; callable from any thread.
  virtual Result<void> emit_all(std::string_view event, const Json& payload) = 0;
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Opens the platform's folder picker without blocking the window; the chosen folder, or
  // nothing when the player cancels.
  virtual runtime::Task<std::optional<std::string>> pick_folder(std::string title,
                                                                std::string start_folder) = 0;
};

// One call of a command from a page.
struct CommandCall {
  std::string command;
  Json arguments;
  std::shared_ptr<Window> window;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<CommandResponder> responder;
};
