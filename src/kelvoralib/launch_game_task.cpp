#include "kelvoralib/launch_game_task.h"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "kelvoralib/bridge_window.h"
#include "kelvoralib/credentials.h"
#include "kelvoralib/game_running.h"
#include "kelvoralib/game_status.h"
#include "runtime/blocking_pool.h"
#include "runtime/log.h"
#include "runtime/notify.h"
#include "runtime/task_runtime.h"

namespace {

constexpr std::string_view kAppTarget = "wrenfall";
constexpr std::string_view kLibraryTarget = "kelvoralib::game";

// The bridge window's thread as the launch sees it: its outcome once it has ended.
class BridgeThread {
 public:
  static std::shared_ptr<BridgeThread> start(std::shared_ptr<runtime::Notify> window_ready) {
    auto thread = std::make_shared<BridgeThread>();
    runtime::blocking_pool().submit([thread, window_ready] {
      Result<void> outcome = ok();
      try {
        outcome = run_bridge_window(window_ready);
      } catch (const std::exception& error) {
        outcome = fail(std::string("task panicked: ") + error.what());
      } catch (...) {
        outcome = fail("task panicked");
      }
      {
        std::lock_guard lock(thread->m_mutex);
        thread->m_outcome = std::move(outcome);
      }
      // A thread that ended without signalling must still wake the launch waiting for it.
      window_ready->notify_one();
      thread->m_ended.notify_one();
    });
    return thread;
  }

  // The failure of a thread that has already ended, if it failed.
  std::optional<std::string> failure() {
    std::lock_guard lock(m_mutex);
    if (m_outcome && !*m_outcome) return m_outcome->error();
    return std::nullopt;
  }

  runtime::Task<Result<void>> join() {
    co_await m_ended.notified();
    std::lock_guard lock(m_mutex);
    co_return std::move(*m_outcome);
  }

 private:
  std::mutex m_mutex;
  std::optional<Result<void>> m_outcome;
  runtime::Notify m_ended;
};

// Tells the bridge window's loop to end. The post's own result is not examined: a window
// that is already gone has ended its loop.
void post_game_exited() {
  bool locked = WINDOW_HANDLE().with_lock([](std::optional<HWND>& window) {
    if (window) {
      PostMessageW(*window, WM_GAME_EXITED, 0, 0);
    } else {
      logging::error(kLibraryTarget,
                     "Window handle not found when trying to post WM_GAME_EXITED message");
    }
  });
  if (!locked) logging::error(kLibraryTarget, "Failed to acquire lock on WINDOW_HANDLE");
}

// The game has ended, or could not be started or waited for: mark it as not running, end
// the bridge window's loop and wait for its thread.
runtime::Task<Result<void>> tear_down(BridgeThread& bridge) {
  GAME_RUNNING().store(false);
  (void)GAME_STATUS_SENDER().send(false);
  logging::info(kLibraryTarget, "Game status set to not running");
  post_game_exited();
  co_return co_await bridge.join();
}

void emit_logged(AppHandle& app, std::string_view event, const Json& payload) {
  auto emitted = app.emit_all(event, payload);
  if (!emitted) logging::error(kAppTarget, "Failed to emit {} event: {}", event, emitted.error());
}

}  // namespace

std::string render_exit_status(const process::ExitStatus& status) {
  if (status.signaled)
    return "ExitStatus(ExitStatus(signal " + std::to_string(status.signal) + "))";
  return "ExitStatus(ExitStatus(" + std::to_string(status.code) + "))";
}

runtime::Task<Result<process::ExitStatus>> run_game(std::string account_name,
                                                    std::string characters_count,
                                                    std::string ticket, std::string language,
                                                    std::string game_path) {
  logging::info(kLibraryTarget, "Starting run_game function");
  if (is_game_running()) co_return fail("Game is already running");

  set_credentials(std::move(account_name), std::move(characters_count), std::move(ticket),
                  std::move(language), std::move(game_path));
  logging::info(kLibraryTarget,
                "Set credentials - Account: {}, Characters_count: {}, Lang: {}, Game Path: {}",
                get_account_name(), get_characters_count(), get_lang(), get_game_path());

  if (GAME_RUNNING().exchange(true)) co_return fail("Game is already running");
  (void)GAME_STATUS_SENDER().send(true);
  logging::info(kLibraryTarget, "Game status set to running");
  logging::info(kLibraryTarget, "Launching game for account: {}", get_account_name());

  auto window_ready = std::make_shared<runtime::Notify>();
  auto bridge = BridgeThread::start(window_ready);
  co_await window_ready->notified();
  if (auto failure = bridge->failure()) co_return fail(*failure);

  auto child = process::spawn(get_game_path(), {"-LANGUAGEEXT=" + get_lang()});
  if (!child) {
    (void)co_await tear_down(*bridge);
    co_return std::move(child).take_error();
  }
  logging::info(kLibraryTarget, "Game process spawned with PID: {}", child->id());

  // Waiting for the game blocks for the whole session: never on a runtime worker.
  auto status = co_await runtime::spawn_blocking([game = *child]() mutable { return game.wait(); });
  if (!status) {
    (void)co_await tear_down(*bridge);
    co_return std::move(status).take_error();
  }
  logging::info(kLibraryTarget, "Game process exited with status: {}", render_exit_status(*status));

  auto ended = co_await tear_down(*bridge);
  if (!ended) co_return std::move(ended).take_error();
  co_return *status;
}

runtime::Task<void> launch_game_task(LaunchRequest request) {
  auto& app = *request.app;
  emit_logged(app, "game_status_changed", true);
  logging::info(kAppTarget, "run_game reached");

  auto outcome = co_await run_game(std::move(request.account_name),
                                   std::move(request.characters_count), std::move(request.ticket),
                                   std::move(request.language), std::move(request.game_path));
  // A launch refused because another game runs leaves that game's state alone.
  bool refused_as_running = !outcome && outcome.error() == "Game is already running";

  if (outcome) {
    auto text = "Game exited with status: " + render_exit_status(*outcome);
    (void)app.emit_all("game_status", text);
    logging::info(kAppTarget, "{}", text);
  } else {
    auto text = "Error launching game: " + outcome.error();
    (void)app.emit_all("game_status", text);
    logging::error(kAppTarget, "{}", text);
  }

  logging::info(kAppTarget, "Emitting game_ended event");
  emit_logged(app, "game_ended", nullptr);

  auto launching = co_await request.is_launching->lock();
  *launching = false;
  emit_logged(app, "game_status_changed", false);
  if (!refused_as_running) reset_global_state();
  logging::info(kAppTarget, "Game launch state reset");
}
