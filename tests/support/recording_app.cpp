/*
 * Records how commands settle and what is emitted, for tests that drive the real InvokeHandler
 * without a shell. RecordingResponder and EventLog append under a mutex and wake waiters on a
 * condition variable, so settlements and events from runtime threads reach a test thread that
 * waits with a timeout. RecordingWindow and RecordingApp check an optional failure text before
 * logging an emit, and RecordingApp hands each call to the dispatcher together with itself and its
 * window.
 */
#include "support/recording_app.h"

#include <gtest/gtest.h>

#include <ostream>

#include "kelvoralib/game_status.h"

std::string Settlement::error_text() const {
  if (!rejected()) return {};
  // A rejection that is not a string, such as {"code":1}, comes back as its JSON text.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::ostream& operator<<(std::ostream& out, const Settlement& settlement) {
  return out << (settlement.resolved() ? "resolved " : "rejected ") << settlement.value.dump();
}

void RecordingResponder::resolve(Json value) {
  record(Settlement{Settlement::Kind::Resolved, std::move(value)});
}

void RecordingResponder::reject(Json value) {
  record(Settlement{Settlement::Kind::Rejected, std::move(value)});
}

void RecordingResponder::record(Settlement settlement) {
  {
    std::lock_guard lock(m_mutex);
    m_settlements.push_back(std::move(settlement));
  }
  // The notify comes after the lock is released, so a woken waiter can take the mutex at once.
  m_changed.notify_all();
}

std::optional<Settlement> RecordingResponder::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // wait_for returns false only when the timeout passes with nothing recorded; the predicate also
  // covers spurious wakeups.
  if (!m_changed.wait_for(lock, timeout, [this] { return !m_settlements.empty(); })) {
    return std::nullopt;
  }
  // The first settlement is returned even when more came later; settlements() shows them all.
  return m_settlements.front();
}

std::vector<Settlement> RecordingResponder::settlements() const {
  std::lock_guard lock(m_mutex);
  return m_settlements;
}

void EventLog::add(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back(EmittedEvent{std::string(event), payload});
  }
  m_changed.notify_all();
}

std::vector<EmittedEvent> EventLog::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<EmittedEvent> EventLog::events(std::string_view name) const {
  std::lock_guard lock(m_mutex);
  std::vector<EmittedEvent> matching;
  for (const auto& event : m_events) {
    if (event.event == name) matching.push_back(event);
  }
  return matching;
}

bool EventLog::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
}

Result<void> RecordingWindow::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(m_mutex);
    if (m_failure) return fail(*m_failure);
  }
  m_log.add(event, payload);
  return ok();
}

void RecordingWindow::fail_emits_with(std::optional<std::string> text) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(text);
}

RecordingApp::RecordingApp() : RecordingApp(make_game_state(subscribe_game_status())) {}

// m_invoke_handler is built from m_state, which works because m_state is declared before it.
RecordingApp::RecordingApp(std::shared_ptr<GameState> state) : m_state(std::move(state)) {}

Result<void> RecordingApp::emit_all(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(m_mutex);
    if (m_failure) return fail(*m_failure);
  }
  m_log.add(event, payload);
  return ok();
}

void RecordingApp::fail_emits_with(std::optional<std::string> text) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(text);
}

std::shared_ptr<Window> RecordingApp::get_window(std::string_view label) {
  // Only the label of the app's own window, "main", finds a window; any other label gives nullptr.
  if (label == m_window->label()) return m_window;
  return nullptr;
}

runtime::Task<std::optional<std::string>> RecordingApp::pick_folder(std::string title,
                                                                    std::string start_folder) {
  std::lock_guard lock(m_mutex);
  m_folder_requests.push_back(FolderPickRequest{std::move(title), std::move(start_folder)});
  // Each pick records its request and then answers with whatever set_folder_answer last stored, or
  // nullopt when nothing was set.
  co_return m_folder_answer;
}

void RecordingApp::set_folder_answer(std::optional<std::string> folder) {
  std::lock_guard lock(m_mutex);
  m_folder_answer = std::move(folder);
}

std::vector<FolderPickRequest> RecordingApp::folder_requests() const {
  std::lock_guard lock(m_mutex);
  return m_folder_requests;
}

std::shared_ptr<RecordingResponder> RecordingApp::invoke(std::string command, Json arguments) {
  auto responder = std::make_shared<RecordingResponder>();
  // shared_from_this needs this app to be owned by a std::shared_ptr, as make_shared provides; the
  // responder comes back at once and may be settled later from the shell's runtime.
  m_invoke_handler(CommandCall{std::move(command), std::move(arguments), m_window,
                               shared_from_this(), responder});
  return responder;
}

Settlement RecordingApp::call(std::string command, Json arguments,
                              std::chrono::milliseconds timeout) {
  // The name is copied because `command` is moved into the call before the failure message needs
  // it.
  auto name = command;
  auto settlement = invoke(std::move(command), std::move(arguments))->wait(timeout);
  if (!settlement) {
    ADD_FAILURE() << "command " << name << " was not settled in time";
    return Settlement{Settlement::Kind::Rejected, Json("no settlement")};
  }
  return *settlement;
}
