// The launcher's start-up: wires the log bridge and the command dispatcher, which holds the
// launcher state, to the window, then runs the window until it closes.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "app/dotenv.h"
#include "app/invoke_handler.h"
#include "app/log_relays.h"
#include "app/setup_app.h"
#include "kelvoralib/game_state.h"
#include "kelvoralib/game_status.h"
#include "kelvoralib/library_logger.h"
#include "launcher_pages.h"
#include "runtime/http_client.h"
#include "runtime/log.h"
#include "runtime/task_runtime.h"
#include "shell/shell.h"
#include "shell/window_icon.h"

namespace {

[[noreturn]] void exit_now(int code) {
  // Running tasks, both runtimes and a running game are left as they are.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  exit_now(1);
}

// The web engine's media player looks for GStreamer's GL video sink at every start and
// warns on standard error when it is missing. With that sink (package gstreamer1.0-gl) the
// background video showed black frames at its loops in our window under Xvfb; without it
// the engine copies each frame into its own drawing and the loop stays smooth. So the GL
// sink is turned off, which also silences the warning. The web engine's processes inherit
// the setting; a value set by the user is kept.
void use_plain_video_sink() {
  (void)::setenv("WEBKIT_GST_DISABLE_GL_SINK", "1", 0);
}

shell::ShellConfig launcher_config(bool automation) {
  shell::ShellConfig config;
  config.identifier = "com.kelvoralib.dev";
  config.pages = launcher_pages();
  config.icon = shell::launcher_window_icon();
  config.automation = automation;
  shell::WindowConfig main_window;
  main_window.label = "main";
  main_window.page = "index.html";
  main_window.title = "Kelvora Launcher";
  main_window.width = 1282;
  main_window.height = 759;
  main_window.resizable = false;
  main_window.decorations = false;
  main_window.transparent = true;
  // The pages' frame (.launcher in ui/index.css), shown until the first page has drawn.
  main_window.background = shell::WindowBackground{0x0c0d16, 8};
  main_window.centred = true;
  main_window.focused = true;
  main_window.visible = true;
  config.windows.push_back(main_window);
  return config;
}

#ifdef WRENFALL_AUTOMATION
// The test build lets WebKitWebDriver drive the window: the driver starts it with
// "--automation". The shipped build reads no command-line option at all.
bool automation_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return true;
  }
  return false;
}
#endif

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef WRENFALL_AUTOMATION
  const bool automation = automation_requested(argc, argv);
#else
  const bool automation = false;
#endif

  load_dotenv();
  // Before any other thread exists: setenv is not safe against concurrent readers.
  use_plain_video_sink();
  // libcurl's global set-up must run before any other thread exists. A failure here comes
  // back as the error of every request, where the pages see it.
  (void)http::global_init();

  auto [library_log_sender, library_log_receiver] = library_log_channel();
  if (!logging::set_logger(std::make_unique<LibraryLogger>(std::move(library_log_sender)))) {
    fatal("Failed to set logger");
  }
  logging::set_max_level(logging::LevelFilter::Info);

  auto [ui_log_sender, ui_log_receiver] = ui_log_channel();

  std::unique_ptr<runtime::Runtime> log_runtime;
  try {
    log_runtime = std::make_unique<runtime::Runtime>();
  } catch (const std::exception& error) {
    fatal(std::string("Failed to create the log task runtime: ") + error.what());
  }
  log_runtime->spawn(
      forward_library_logs(std::move(library_log_receiver), std::move(ui_log_sender)));
  // Never shut down: its relay runs until the process exits.
  (void)log_runtime.release();

  // The dispatcher's command table holds the launcher state for the whole run; the shell
  // never sees it.
  const InvokeHandler invoke_handler(make_game_state(subscribe_game_status()));

  shell::ShellBuilder builder;
  builder
      .setup(
          [ui_log_receiver = std::move(ui_log_receiver)](std::shared_ptr<AppHandle> app) mutable {
            return setup_app(std::move(app), std::move(ui_log_receiver));
          })
      .invoke_handler(invoke_handler);

  auto shell = builder.build(launcher_config(automation));
  if (!shell) fatal("Failed to run the application: " + shell.error());
  exit_now((*shell)->run());
}
