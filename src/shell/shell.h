#pragma once

#include <functional>
#include <memory>

#include "commands/command_call.h"
#include "runtime/unique_function.h"
#include "shell/shell_config.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

class ShellAppHandle;
class WebWindow;

// A built shell: its windows exist and the setup step has run. Main thread only.
class Shell {
 public:
  Shell(std::shared_ptr<ShellAppHandle> app, WebKitWebContext* context);
  ~Shell();  // destroys the windows that are still open
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop until the last window has closed; returns the exit code, 0.
  int run();
  bool all_windows_closed() const;

  std::shared_ptr<AppHandle> handle() const;
  std::shared_ptr<WebWindow> window(std::string_view label) const;

 private:
  std::shared_ptr<ShellAppHandle> m_app;
  WebKitWebContext* m_context;
};

// Collects what start-up registers, then builds the shell from its configuration.
class ShellBuilder {
 public:
  using SetupStep = runtime::UniqueFunction<Result<void>(std::shared_ptr<AppHandle>)>;
  using InvokeHandler = std::function<void(CommandCall)>;

  ShellBuilder& setup(SetupStep step);
  ShellBuilder& invoke_handler(InvokeHandler handler);

  // Main thread: opens the display, creates the windows with their pages loading, then
  // runs the setup step. Fails with the reason when any of it fails.
  Result<std::unique_ptr<Shell>> build(const ShellConfig& config);

 private:
  SetupStep m_setup;
  InvokeHandler m_invoke_handler;
};

}  // namespace shell
