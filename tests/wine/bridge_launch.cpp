#include "bridge_launch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>

#include "host_checks.h"
#include "kelvoralib/bridge_window.h"
#include "kelvoralib/game_running.h"
#include "kelvoralib/game_status.h"
#include "runtime/blocking_pool.h"
#include "runtime/notify.h"
#include "runtime/task_runtime.h"

namespace host {

namespace {

constexpr auto kGameLimit = std::chrono::seconds(30);
constexpr auto kBridgeLimit = std::chrono::seconds(10);

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A Windows program's standard output ends its lines with CR LF; the checks compare lines.
std::string text_of(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream read;
  read << file.rdbuf();
  std::string text = read.str();
  std::erase(text, '\r');
  return text;
}

std::string handle_text(HWND window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  return text;
}

// A bridge window thread that does not end would hold the test until its time-out: give
// up at once, with the reason.
[[noreturn]] void abandon(const char* reason) {
  std::printf("FAILED %s\n", reason);
  std::fflush(stdout);
  ExitProcess(2);
}

// The bridge window on a blocking-pool thread, as the launch task starts it.
struct BridgeThread {
  std::shared_ptr<runtime::Notify> ready = std::make_shared<runtime::Notify>();
  std::future<Result<void>> ended;

  void start() {
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    ended = outcome->get_future();
    runtime::blocking_pool().submit([ready = ready, outcome] {
      Result<void> result = ok();
      try {
        result = run_bridge_window(ready);
      } catch (const std::exception& error) {
        result = fail(std::string("task panicked: ") + error.what());
      }
      // A thread that ended without signalling must still wake the launch.
      ready->notify_one();
      outcome->set_value(std::move(result));
    });
    runtime::Runtime waiter(1);
    waiter.block_on(ready->notified());
  }

  bool has_ended() { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

HWND stored_window() {
  HWND window = nullptr;
  WINDOW_HANDLE().with_lock(
      [&window](std::optional<HWND>& slot) { window = slot.value_or(nullptr); });
  return window;
}

void check_window_and_class_are_gone() {
  Checks& check = checks();
  check.expect(!is_game_running(), "the game is no longer marked as running");
  check.expect(stored_window() == nullptr, "no window handle is stored");
  check.expect(FindWindowW(L"LAUNCHER_CLASS", nullptr) == nullptr,
               "no window of the launcher's class is left");
  WNDCLASSEXW remaining{};
  remaining.cbSize = sizeof remaining;
  check.expect(!GetClassInfoExW(GetModuleHandleW(nullptr), L"LAUNCHER_CLASS", &remaining),
               "the launcher's class is unregistered");
}

}  // namespace

LaunchOutcome run_launch(const Launch& launch, const std::filesystem::path& work) {
  Checks& check = checks();
  LaunchOutcome outcome;
  outcome.log_mark = HostLog::get().mark();
  GAME_RUNNING().store(true);
  (void)GAME_STATUS_SENDER().send(true);

  BridgeThread bridge;
  bridge.start();
  if (bridge.has_ended()) {
    auto failure = bridge.ended.get();
    check.expect(false, "the bridge window opens: " + (failure ? "it ended" : failure.error()));
    return outcome;
  }
  outcome.window = stored_window();
  check.expect(outcome.window != nullptr, "the bridge window's handle is stored before the signal");
  if (launch.while_open) launch.while_open(outcome.window);

  const auto transcript = work / "transcript.txt";
  const auto output = work / "output.txt";
  std::filesystem::remove(transcript);
  outcome.game = run_game_process(launch.program,
                                  {{L"KELVORA_CLIENT_REQUESTS", launch.requests},
                                   {L"KELVORA_CLIENT_TRANSCRIPT", transcript.wstring()},
                                   {L"KELVORA_CLIENT_EXIT_CODE", launch.exit_code}},
                                  output, kGameLimit);
  check.expect(outcome.game.ended, "the game runs to its end: " + outcome.game.failure);
  outcome.transcript = lines_of(transcript);
  outcome.output = text_of(output);

  if (launch.loop_ends_with_the_game &&
      bridge.ended.wait_for(kBridgeLimit) != std::future_status::ready) {
    abandon("the bridge window's loop did not end on the game's exit message");
  }
  // The launch's tear-down: the game is over, the window's loop is told to end.
  GAME_RUNNING().store(false);
  (void)GAME_STATUS_SENDER().send(false);
  WINDOW_HANDLE().with_lock([](std::optional<HWND>& window) {
    if (window) PostMessageW(*window, WM_GAME_EXITED, 0, 0);
  });
  if (bridge.ended.wait_for(kBridgeLimit) != std::future_status::ready) {
    abandon("the bridge window's loop did not end after the exit message was posted");
  }
  auto ended = bridge.ended.get();
  check.expect(static_cast<bool>(ended), "the bridge window ends without failure");

  // The window's whole life in the log: what Win32 sends a window while it is made and
  // destroyed comes through its procedure too.
  auto log = HostLog::get().library_messages_since(outcome.log_mark);
  const std::vector<std::string> first = {
      "Received message: 36",   // WM_GETMINMAXINFO
      "Received message: 129",  // WM_NCCREATE
      "Received message: 131",  // WM_NCCALCSIZE
      "Received message: 1",    // WM_CREATE
      "Window created with HWND: " + handle_text(outcome.window)};
  const std::vector<std::string> last = {
      "Exiting message loop", "Received message: 2",  // WM_DESTROY
      "Received message: 130",                        // WM_NCDESTROY
      "Global state reset completed",
      "Kelvora ClassName does not exist or is already unregistered"};
  check.expect_equal(
      std::vector<std::string>(log.begin(), log.begin() + std::min(log.size(), first.size())),
      first, "the bridge window's first log lines");
  // The signal comes before this line: what runs on the signal may log ahead of it.
  check.expect_in_order(log, {first.back(), "Entering message loop", "Exiting message loop"},
                        "the message loop in the log");
  check.expect_equal(
      std::vector<std::string>(log.end() - std::min(log.size(), last.size()), log.end()), last,
      "the bridge window's last log lines");
  check_window_and_class_are_gone();
  return outcome;
}

}  // namespace host
