#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "kelvoralib/bridge_window.h"
#include "kelvoralib/recorded_log.h"
#include "kelvoralib/server_list_fetch.h"
#include "runtime/notify.h"
#include "runtime/task_runtime.h"
#include "win32/test_desktop.h"
#include "win32/test_process.h"

#ifdef _WIN32
#include "kelvoralib/server_list_document.h"
#else
#include "support/test_server.h"
#endif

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
  std::int64_t exit_code = -1;
  std::vector<std::string> transcript;
  std::string output;
};

inline std::filesystem::path client_program() {
#ifdef _WIN32
  return test_process::this_program().parent_path() / "kelvora-game-client.exe";
#else
  return std::filesystem::path(WRENFALL_BUILD_DIR) / "kelvora-game-client";
#endif
}

// Starts the client with the launcher's single argument and `settings` added to the
// environment, its standard output into `output`.
inline test_process::Child start_client(const std::map<std::string, std::string>& settings,
                                        const std::filesystem::path& output) {
  return test_process::start(client_program(), {"-LANGUAGEEXT=EUR"}, settings, output);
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
  auto client = start_client(settings, output);
  if (!client.started()) return run;
  run.exit_code = client.wait();
  // A Windows program ends its written lines with CR LF.
  std::string written = read_file(transcript);
  std::erase(written, '\r');
  run.transcript = lines_of(written);
  run.output = read_file(output);
  std::erase(run.output, '\r');
  return run;
}

// The service's server-list document as the bridge gets it while this lives: over loopback
// HTTP where the build has an HTTP client, else shaped and encoded as a fetch does once the
// body has arrived.
class ServerListService {
 public:
  ServerListService() {
    std::string url;
#ifndef _WIN32
    m_server.get("/kelvora/ServerList.json", [](const httplib::Request&, httplib::Response& reply) {
      reply.set_content(served().document, "application/json");
    });
    m_server.start();
    url = m_server.url("/kelvora/ServerList.json");
#endif
    with_served([&url](Served& served) {
      served.reachable = true;
      served.url = url;
    });
    set_server_list_source(&fetch);
  }
  ~ServerListService() {
    set_server_list_source(nullptr);
  }
  ServerListService(const ServerListService&) = delete;
  ServerListService& operator=(const ServerListService&) = delete;

  void serve(std::string document) {
    with_served([&document](Served& served) { served.document = std::move(document); });
  }
  // Later fetches fail as they do when the service cannot be reached.
  void refuse() {
    with_served([](Served& served) {
      served.reachable = false;
#ifndef _WIN32
      served.url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/list";
#endif
    });
  }

  // The list the bridge sends for the document served now.
  static Result<std::vector<std::uint8_t>> expected_list() {
    runtime::Runtime runtime(2);
    auto encoded = runtime.block_on(fetch_once());
    return std::move(*encoded);
  }

 private:
  struct Served {
    std::string document;
    bool reachable = true;
    std::string url;  // where the document is fetched from over HTTP
  };
  // The source is a plain function: what it reads lives here, under a lock.
  struct Shared {
    std::mutex mutex;
    Served served;
  };
  static Shared& shared() {
    static Shared instance;
    return instance;
  }
  template <class Use>
  static std::invoke_result_t<Use, Served&> with_served(Use&& use) {
    std::lock_guard lock(shared().mutex);
    return use(shared().served);
  }
  static Served served() {
    return with_served([](Served& current) { return current; });
  }

  static runtime::Task<Result<std::vector<std::uint8_t>>> fetch() {
    const Served now = served();
#ifdef _WIN32
    if (!now.reachable) co_return fail("Connection refused");
    co_return encode_server_list_document(now.document);
#else
    co_return co_await fetch_server_list_from(now.url);
#endif
  }
  // A runtime hands a task's value over only when it can be made empty first.
  static runtime::Task<std::optional<Result<std::vector<std::uint8_t>>>> fetch_once() {
    co_return co_await fetch();
  }

#ifndef _WIN32
  test::TestServer m_server;
#endif
};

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
