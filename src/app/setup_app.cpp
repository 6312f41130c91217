/*
 * Checks that window main exists, then starts the log relay and prints its progress to standard
 * output.
 */
#include "app/setup_app.h"

#include <cstdio>

#include "app/log_relays.h"
#include "runtime/task_runtime.h"

Result<void> setup_app(std::shared_ptr<AppHandle> app, runtime::Receiver<LogLine> ui_log_receiver) {
  // The window check comes first, so nothing is spawned when it fails.
  if (!app->get_window("main")) return fail("window main not found");
  std::puts("Setting up the launcher...");
  // Spawned and not awaited, so setup returns while the relay keeps running.
  runtime::shell_runtime().spawn(emit_log_messages(std::move(ui_log_receiver), app));
  std::puts("Launcher setup complete.");
  std::fflush(stdout);
  return ok();
}
