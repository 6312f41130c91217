/*
 * Implements the shell test fixture. Once per suite it starts the private display and points the
 * web view's data and cache at a folder of this process, then initialises GTK. open() builds a
 * shell whose invoke handler puts "report" calls into `reports`, then tries the test's `handlers`,
 * then the launcher's own commands; wait_for_report() hands out those reports one at a time in
 * arrival order. All waiting pumps the default GLib main context on the test thread.
 */
#include "shell/support/shell_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/invoke_handler.h"
#include "kelvoralib/game_status.h"
#include "shell/support/virtual_display.h"
#include "shell_test_pages.h"

void ShellFixture::SetUpTestSuite() {
  // The display comes first because GTK reads DISPLAY when it is initialised below.
  auto display = test_display::use_private_display();
  ASSERT_TRUE(display) << display.error();
  // The web view's stored data goes to a folder of this test process, not the user's.
  auto data =
      std::filesystem::temp_directory_path() / ("wrenfall-shell-tests-" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  setenv("XDG_DATA_HOME", (data / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
  // gtk_init_check returns false instead of ending the process when no display can be opened.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
}

void ShellFixture::TearDown() {
  shell.reset();
  // Lets the main loop run what destroying the shell left queued before the next test starts.
  pump_for(std::chrono::milliseconds(100));
}

shell::ShellConfig ShellFixture::config_for(const std::string& page) {
  shell::ShellConfig config;
  config.identifier = "wrenfall-shell-tests";
  config.pages = shell_test_pages();
  shell::WindowConfig window;
  window.label = "main";
  window.page = page;
  window.title = "Kelvora Launcher";
  window.width = 1282;
  window.height = 759;
  window.resizable = false;
  window.decorations = false;
  window.transparent = true;
  config.windows.push_back(window);
  return config;
}

void ShellFixture::open(const shell::ShellConfig& config, shell::ShellBuilder::SetupStep setup) {
  shell::ShellBuilder builder;
  // The launcher's own commands answer every call that the test does not stand in for.
  InvokeHandler launcher_commands(make_game_state(subscribe_game_status()));
  builder.invoke_handler([this, launcher_commands](CommandCall call) {
    if (call.command == "report") {
      reports.push_back(call.arguments);
      call.responder->resolve(nullptr);
      return;
    }
    if (auto handler = handlers.find(call.command); handler != handlers.end()) {
      handler->second(std::move(call));
      return;
    }
    launcher_commands(std::move(call));
  });
  if (setup) builder.setup(std::move(setup));
  auto built = builder.build(config);
  // ASSERT_TRUE returns from this function on failure and leaves `shell` null.
  ASSERT_TRUE(built) << built.error();
  shell = std::move(*built);
}

bool ShellFixture::pump_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Runs without blocking, and false means nothing was ready, so the loop sleeps 2 ms instead of
    // spinning; since done is tested before the deadline, a condition that is already true
    // succeeds even after the time-out.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

void ShellFixture::pump_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  // The time-out is twice the duration so that pump_until's own limit never ends the wait first;
  // 100 ms gets 200 ms.
  pump_until([&] { return std::chrono::steady_clock::now() > deadline; }, duration * 2);
}

Json ShellFixture::wait_for_report(std::chrono::milliseconds timeout) {
  if (!pump_until([this] { return reports.size() > reports_taken; }, timeout)) {
    ADD_FAILURE() << "the page reported nothing in time";
    return nullptr;
  }
  // reports never shrinks; reports_taken points at the next unread entry, so each report is
  // returned exactly once.
  return reports[reports_taken++];
}

GtkWindow* ShellFixture::find_toplevel(const std::function<bool(GtkWindow*)>& match) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  // Stops at the first visible match; hidden windows are skipped.
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && match(window)) found = window;
  }
  // Frees only the list, not the windows in it.
  g_list_free(toplevels);
  return found;
}

GtkWindow* ShellFixture::wait_for_toplevel(const std::function<bool(GtkWindow*)>& match) {
  GtkWindow* found = nullptr;
  // found is set inside the condition; after 20 s without a match it stays null.
  pump_until([&] { return (found = find_toplevel(match)) != nullptr; }, std::chrono::seconds(20));
  return found;
}
