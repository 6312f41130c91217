#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kelvoralib/bridge_window.h"
#include "kelvoralib/recorded_log.h"
#include "runtime/notify.h"
#include "runtime/task_runtime.h"
#include "win32/test_desktop.h"

extern char** environ;

namespace bridge_test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The messages the library logged under its target since `mark`.
inline std::vector<std::string> game_log_since(std::size_t mark) {
  std::vector<std::string> messages;
  for (const auto& line : RecordedLog::get().since(mark)) {
    if (line.target == "kelvoralib::game") messages.push_back(line.message);
  }
  return messages;
}

inline bool contains_in_order(const std::vector<std::string>& lines,
                              const std::vector<std::string>& wanted) {
  auto at = lines.begin();
  for (const auto& one : wanted) {
    at = std::find(at, lines.end(), one);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

// The bridge window on a thread of its own, as a launch runs it.
class BridgeRun {
 public:
  BridgeRun() {
    auto ready = m_ready;
    m_done = std::async(std::launch::async, [ready] { return run_bridge_window(ready); });
    runtime::Runtime waiter(1);
    waiter.block_on(m_ready->notified());
    WINDOW_HANDLE().with_lock(
        [this](std::optional<HWND>& slot) { window = slot.value_or(nullptr); });
  }
  ~BridgeRun() {
    if (m_done.valid()) {
      post_exit();
      static_cast<void>(m_done.get());
    }
  }

  void post_exit() { PostMessageW(window, WM_GAME_EXITED, 0, 0); }
  // Waits for the thread's end; its result.
  Result<void> finish() { return m_done.get(); }
  bool finished_within(std::chrono::seconds limit) {
    return m_done.wait_for(limit) == std::future_status::ready;
  }

  HWND window = nullptr;

 private:
  std::shared_ptr<runtime::Notify> m_ready = std::make_shared<runtime::Notify>();
  std::future<Result<void>> m_done;
};

// One run of the game-client program, as the launcher starts it.
struct ClientRun {
  int exit_code = -1;
  std::vector<std::string> transcript;
  std::string output;
};

inline std::filesystem::path client_program() {
  return std::filesystem::path(WRENFALL_BUILD_DIR) / "kelvora-game-client";
}

// Starts the client with the launcher's single argument and `settings` added to the
// environment (the environment of this process is not touched: other threads read it).
inline pid_t start_client(const std::map<std::string, std::string>& settings,
                          const std::filesystem::path& output) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (!settings.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = client_program().string();
  std::string language = "-LANGUAGEEXT=EUR";
  char* argv[] = {program.data(), language.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

inline int wait_exit_code(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the client to its end with these requests; the transcript and standard output.
inline ClientRun run_client(const std::string& requests,
                            std::map<std::string, std::string> settings = {}) {
  auto folder = std::filesystem::path(test_desktop::use_private_desktop());
  auto transcript = folder / "transcript.txt";
  auto output = folder / "output.txt";
  std::filesystem::remove(transcript);
  settings["KELVORA_CLIENT_REQUESTS"] = requests;
  settings["KELVORA_CLIENT_TRANSCRIPT"] = transcript.string();
  ClientRun run;
  pid_t pid = start_client(settings, output);
  if (pid < 0) return run;
  run.exit_code = wait_exit_code(pid);
  run.transcript = lines_of(read_file(transcript));
  run.output = read_file(output);
  return run;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return bytes.empty() ? "-" : text;
}

}  // namespace bridge_test
