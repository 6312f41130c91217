#pragma once

// Stand-ins for the shell in tests: a responder that records how a call was settled, a
// window and an application handle that record emitted events. Drive a command as a page
// would:
//
//   auto app = std::make_shared<RecordingApp>();
//   auto settlement = app->call("save_language_to_config", {{"language", "EUR"}});
//   EXPECT_TRUE(settlement.resolved());
//
// `call` goes through the real dispatcher (`InvokeHandler`) and waits for the settlement (task
// commands settle on the shell's runtime). For finer control use `invoke` and `RecordingResponder`.

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/invoke_handler.h"
#include "commands/command_call.h"
#include "kelvoralib/game_state.h"
#include "runtime/json.h"

struct Settlement {
  enum class Kind { Resolved, Rejected };
  Kind kind = Kind::Rejected;
  Json value;

  bool resolved() const { return kind == Kind::Resolved; }
  bool rejected() const { return kind == Kind::Rejected; }
  // The rejection's error text (a rejection value is a bare JSON string); "" otherwise.
  std::string error_text() const;
};
std::ostream& operator<<(std::ostream& out, const Settlement& settlement);

// Records every resolve and reject, in order; a correct call has exactly one.
class RecordingResponder : public CommandResponder {
 public:
  void resolve(Json value) override;
  void reject(Json value) override;

  // Waits up to `timeout` for the first settlement; nothing if none came.
  std::optional<Settlement> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<Settlement> settlements() const;

 private:
  void record(Settlement settlement);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Settlement> m_settlements;
};

struct EmittedEvent {
  std::string event;
  Json payload;
};

// Collects events from any thread; `wait_for_events` waits until at least `count` arrived.
class EventLog {
 public:
  void add(std::string_view event, const Json& payload);
  std::vector<EmittedEvent> events() const;
  // Only the events with this name, in order.
  std::vector<EmittedEvent> events(std::string_view name) const;
  bool wait_for_events(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<EmittedEvent> m_events;
};

class RecordingWindow : public Window {
 public:
  explicit RecordingWindow(std::string label = "main") : m_label(std::move(label)) {}
  std::string label() const override { return m_label; }
  Result<void> emit(std::string_view event, const Json& payload) override;

  // While set, every emit fails with this text and records nothing.
  void fail_emits_with(std::optional<std::string> text);
  EventLog& log() { return m_log; }

 private:
  std::string m_label;
  EventLog m_log;
  std::mutex m_mutex;
  std::optional<std::string> m_failure;
};

struct FolderPickRequest {
  std::string title;
  std::string start_folder;
};

class RecordingApp : public AppHandle, public std::enable_shared_from_this<RecordingApp> {
 public:
  // The state as start-up builds it: a receiver of `GAME_STATUS_SENDER` and a false
  // launching flag. Pass another state to control it.
  RecordingApp();
  explicit RecordingApp(std::shared_ptr<GameState> state);

  Result<void> emit_all(std::string_view event, const Json& payload) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  runtime::Task<std::optional<std::string>> pick_folder(std::string title,
                                                        std::string start_folder) override;

  // The events emitted to all windows (not those sent to one window: see `window()`).
  EventLog& log() { return m_log; }
  void fail_emits_with(std::optional<std::string> text);
  const std::shared_ptr<RecordingWindow>& window() const { return m_window; }

  // What the next folder picks answer (nothing = the player cancelled), and what was asked.
  void set_folder_answer(std::optional<std::string> folder);
  std::vector<FolderPickRequest> folder_requests() const;

  // The launcher state that this app's dispatcher hands to the commands.
  const std::shared_ptr<GameState>& state() const { return m_state; }

  // Hands one page call to the dispatcher, with this app and its window.
  std::shared_ptr<RecordingResponder> invoke(std::string command, Json arguments = Json::object());
  // `invoke` and wait; a call that never settles fails the test and comes back rejected
  // with "no settlement".
  Settlement call(std::string command, Json arguments = Json::object(),
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::shared_ptr<GameState> m_state;
  InvokeHandler m_invoke_handler{m_state};
  std::shared_ptr<RecordingWindow> m_window = std::make_shared<RecordingWindow>("main");
  EventLog m_log;
  mutable std::mutex m_mutex;
  std::optional<std::string> m_failure;
  std::optional<std::string> m_folder_answer;
  std::vector<FolderPickRequest> m_folder_requests;
};
