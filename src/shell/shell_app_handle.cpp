/*
 * Implements the app handle over the shell's window list. Window lookups and event broadcasts scan
 * or copy the list under the mutex. Folder picks hop to the main thread and await a one-slot
 * channel. dispatch hands page calls to the invoke handler and makes sure a thrown exception still
 * settles the call.
 */
#include "shell/shell_app_handle.h"

#include <exception>

#include "shell/folder_picker.h"
#include "shell/main_thread.h"
#include "shell/web_window.h"

namespace shell {

ShellAppHandle::ShellAppHandle(std::function<void(CommandCall)> invoke_handler)
    : m_invoke_handler(std::move(invoke_handler)) {}

Result<void> ShellAppHandle::emit_all(std::string_view event, const Json& payload) {
  for (const auto& window : windows()) {
    // Stops at the first window whose emit fails, so the windows after it get nothing.
    if (auto sent = window->emit(event, payload); !sent) return sent;
  }
  return ok();
}

std::shared_ptr<Window> ShellAppHandle::get_window(std::string_view label) {
  std::lock_guard lock(m_mutex);
  for (const auto& window : m_windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

runtime::Task<std::optional<std::string>> ShellAppHandle::pick_folder(std::string title,
                                                                      std::string start_folder) {
  // One slot is enough for the single answer awaited below.
  auto [reply, answer] = runtime::channel<std::string>(1);
  post_to_main_thread([title = std::move(title), start_folder = std::move(start_folder),
                       reply = std::move(reply)]() mutable {
    open_folder_picker(title, start_folder, std::move(reply));
  });
  co_return co_await answer.recv();
}

void ShellAppHandle::add_window(std::shared_ptr<WebWindow> window) {
  std::lock_guard lock(m_mutex);
  m_windows.push_back(std::move(window));
}

std::vector<std::shared_ptr<WebWindow>> ShellAppHandle::windows() const {
  std::lock_guard lock(m_mutex);
  return m_windows;
}

void ShellAppHandle::on_all_windows_closed(std::function<void()> when_all_closed) {
  m_when_all_closed = std::move(when_all_closed);
}

void ShellAppHandle::window_closed() {
  // windows() returns a copy, so the scan holds no lock while it calls is_open.
  for (const auto& window : windows()) {
    if (window->is_open()) return;
  }
  if (m_when_all_closed) m_when_all_closed();
}

void ShellAppHandle::dispatch(CommandCall call) {
  if (!m_invoke_handler) {
    call.responder->reject(Json("command " + call.command + " not found"));
    return;
  }
  // The responder is copied before the call is moved into the handler, so it stays reachable for
  // the catch blocks.
  auto responder = call.responder;
  try {
    m_invoke_handler(std::move(call));
  } catch (const std::exception& e) {
    // A handler must settle its calls itself; this only keeps the page from waiting.
    responder->reject(Json(std::string(e.what())));
  } catch (...) {
    responder->reject(Json("the command failed"));
  }
}

}  // namespace shell
