#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_call.h"
#include "runtime/json.h"
#include "shell/shell.h"

// Runs the real shell on a private display with a page of the test page set
// (tests/shell/pages). Pages report their findings with launcher.invoke('report', value);
// other commands go to `handlers` by name, and otherwise to the real dispatcher.
class ShellFixture : public ::testing::Test {
 public:
  // Runs the main loop until `done` or the time-out; whether `done` came true.
  static bool pump_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
  static void pump_for(std::chrono::milliseconds duration);
  // The first top-level window for which `match` holds, or null.
  static GtkWindow* find_toplevel(const std::function<bool(GtkWindow*)>& match);
  static GtkWindow* wait_for_toplevel(const std::function<bool(GtkWindow*)>& match);

 protected:
  static void SetUpTestSuite();
  void TearDown() override;

  // The launcher's own window settings, showing `page`.
  static shell::ShellConfig config_for(const std::string& page);
  void open(const shell::ShellConfig& config, shell::ShellBuilder::SetupStep setup = {});
  void open_page(const std::string& page) { open(config_for(page)); }

  // The next report of the page (a test failure and null after the time-out).
  Json wait_for_report(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  std::map<std::string, std::function<void(CommandCall)>> handlers;
  std::unique_ptr<shell::Shell> shell;
  std::vector<Json> reports;
  std::size_t reports_taken = 0;
};
