#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "commands/command_call.h"

namespace shell {

class WebWindow;

// The application as commands and tasks see it. Usable from any thread; the windows are
// added while the shell is built and never change afterwards.
class ShellAppHandle final : public AppHandle {
 public:
  explicit ShellAppHandle(std::function<void(CommandCall)> invoke_handler);

  Result<void> emit_all(std::string_view event, const Json& payload) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  runtime::Task<std::optional<std::string>> pick_folder(std::string title,
                                                        std::string start_folder) override;

  void add_window(std::shared_ptr<WebWindow> window);
  std::vector<std::shared_ptr<WebWindow>> windows() const;

  // Main thread: hands a page's command call to the registered handler.
  void dispatch(CommandCall call);
  // Main thread: `when_all_closed` runs once the last window has been destroyed.
  void on_all_windows_closed(std::function<void()> when_all_closed);
  void window_closed();

 private:
  const std::function<void(CommandCall)> m_invoke_handler;
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<WebWindow>> m_windows;
  std::function<void()> m_when_all_closed;  // main thread only
};

}  // namespace shell
