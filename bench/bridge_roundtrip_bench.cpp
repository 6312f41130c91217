// Round trips of an account-name request between two processes: this program as the game
// client, and a copy of it started with --bridge-host as the launcher, whose bridge window
// answers. One round trip is the request, the reply sent back while the request is being
// handled, and the request's result.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kelvoralib/bridge_window.h"
#include "kelvoralib/credentials.h"
#include "runtime/log.h"
#include "runtime/notify.h"

extern char** environ;

namespace {

// Formats every record and drops it: what the launcher's logger costs the bridge thread,
// without the page relay behind it.
class FormattingLogger : public logging::Logger {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void log(const logging::Record& record) override { benchmark::DoNotOptimize(record.message()); }
  void flush() override {}
};

int run_bridge_host(bool with_log) {
  if (with_log) {
    static_cast<void>(logging::set_logger(std::make_unique<FormattingLogger>()));
    logging::set_max_level(logging::LevelFilter::Info);
  }
  set_credentials("12345", "7|4001,3", "ticket", "EUR", "Kelvora.exe");
  return run_bridge_window(std::make_shared<runtime::Notify>()) ? 0 : 1;
}

struct Host {
  bool with_log = false;
  pid_t pid = -1;
  HWND window = nullptr;
};
std::optional<Host> g_host;

void end_host() {
  if (!g_host) return;
  PostMessageW(g_host->window, WM_GAME_EXITED, 0, 0);
  int status = 0;
  waitpid(g_host->pid, &status, 0);
  g_host.reset();
}

// The bridge host of one logging mode. Only one runs at a time, so that the client finds
// its window by class as a game does.
Host& host(bool with_log) {
  if (g_host && g_host->with_log == with_log) return *g_host;
  end_host();
  g_host.emplace();
  g_host->with_log = with_log;
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string mode = with_log ? "--bridge-host-log" : "--bridge-host";
  char* argv[] = {program.data(), mode.data(), nullptr};
  posix_spawn(&g_host->pid, program.c_str(), nullptr, nullptr, argv, environ);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_host->window == nullptr && std::chrono::steady_clock::now() < deadline) {
    g_host->window = FindWindowW(u"LAUNCHER_CLASS", nullptr);
    if (g_host->window == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return *g_host;
}

std::size_t g_replies = 0;

LRESULT CALLBACK client_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    ++g_replies;
    return 1;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND client_window() {
  static HWND window = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(WNDCLASSEXW);
    window_class.lpfnWndProc = client_procedure;
    window_class.lpszClassName = u"BenchGameClient";
    RegisterClassExW(&window_class);
    return CreateWindowExW(0, u"BenchGameClient", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
  }();
  return window;
}

void BM_AccountNameRoundTrip(benchmark::State& state) {
  bool with_log = state.range(0) != 0;
  HWND bridge = host(with_log).window;
  HWND own = client_window();
  if (bridge == nullptr || own == nullptr) {
    state.SkipWithError("no bridge window");
    return;
  }
  COPYDATASTRUCT request{1, 0, nullptr};
  g_replies = 0;
  for (auto _ : state) {
    LRESULT result = SendMessageW(bridge, WM_COPYDATA, reinterpret_cast<WPARAM>(own),
                                  reinterpret_cast<LPARAM>(&request));
    benchmark::DoNotOptimize(result);
  }
  if (g_replies != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("a reply went missing");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(with_log ? "bridge logs its seven lines" : "bridge logging off");
}
BENCHMARK(BM_AccountNameRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--bridge-host") == 0) return run_bridge_host(false);
  if (argc == 2 && std::strcmp(argv[1], "--bridge-host-log") == 0) return run_bridge_host(true);

  // A desktop of our own, so that no other bridge window is found.
  std::string folder = (std::filesystem::temp_directory_path() / "bridge-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  end_host();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
