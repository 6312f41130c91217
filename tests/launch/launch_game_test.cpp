// A launch from the page's command to the game's end, with the real game-client program as
// the game, the real bridge window, and a loopback server-list service on the configured
// address.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../kelvoralib/recorded_log.h"
#include "support/recording_app.h"
#include "support/test_server.h"
#include "win32/test_desktop.h"

namespace fs = std::filesystem;

namespace {

// The ticket may reach the game only as its byte length. The test checks that its text appears in
// no output or log line.
constexpr const char* kTicket = "T1CK3T-SECRET-9f8e7d";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The server list at the compiled-in SERVER_LIST_URL (loopback port 8080).
class ServerListService {
 public:
  // Serves two servers, one available and one not, at the path the launcher requests. The
  // constructor returns only once the server runs, so no request arrives too early.
  ServerListService() {
    m_server.Get("/kelvora/ServerList.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"servers":[
        {"id":2800,"name":"Arcadia","category":"PvE","title":"Ember","queue":"low",
         "population":"high","address":"127.0.0.1","port":7801,"available":1,
         "unavailable_message":""},
        {"id":2801,"name":"Borea","category":"PvP","title":"Frost","queue":"none",
         "population":"low","address":"127.0.0.2","port":7802,"available":0,
         "unavailable_message":"Maintenance"}],"sort_criterion":3})",
                      "application/json");
    });
    // Binding before the thread starts makes a taken port fail the test at once, not inside the
    // thread.
    if (!m_server.bind_to_port("127.0.0.1", 8080)) throw std::runtime_error("port 8080 is taken");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ServerListService() {
    // stop ends listen_after_bind, which lets the join return.
    m_server.stop();
    m_thread.join();
  }

 private:
  httplib::Server m_server;
  std::thread m_thread;
};

// A game folder and a settings file in a temporary working directory.
class LaunchTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, named by process id and test name so parallel runs do not
  // collide. The test runs with that folder as the current directory, which is where the launcher
  // looks for kelvora_config.ini. The environment variables set the game client's transcript file
  // and exit code.
  void SetUp() override {
    test::prepare_loopback_environment();
    // Windows of other test processes (and their game clients) stay out of sight.
    test_desktop::use_private_desktop();
    RecordedLog::get();
    m_root = fs::temp_directory_path() /
             ("wrenfall-launch-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "Kelvora" / "Binaries");
    m_previous_dir = fs::current_path();
    fs::current_path(m_root);
    write_settings(m_root / "Kelvora", "EUR");
    ::setenv("KELVORA_CLIENT_TRANSCRIPT", (m_root / "transcript.txt").c_str(), 1);
    ::setenv("KELVORA_CLIENT_EXIT_CODE", "0", 1);
    ::unsetenv("KELVORA_CLIENT_REQUESTS");
  }
  void TearDown() override {
    fs::current_path(m_previous_dir);
    fs::remove_all(m_root);
  }

  // Writes the settings file with the game folder and language. The launcher expects the
  // executable under Binaries in that folder.
  void write_settings(const fs::path& game, const std::string& lang) {
    std::ofstream(m_root / "kelvora_config.ini")
        << "[game]\npath=" << game.string() << "\nlang=" << lang << "\n";
  }
  void install_game_client() {
    fs::copy_file(fs::path(WRENFALL_BUILD_DIR) / "kelvora-game-client", executable());
  }
  // Replaces the executable with an owner-executable shell script, for tests that need only a
  // given run time or way of ending.
  void install_script(const std::string& body) {
    std::ofstream(executable()) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(executable(), fs::perms::owner_all);
  }
  fs::path executable() const { return m_root / "Kelvora" / "Binaries" / "Kelvora.exe"; }

  // Traced: "2801|2800,2,2801,5" gives last server "2801", last server id 2800 and counts {2800:2,
  // 2801:5}. The game therefore sees "Arcadia(2)" and last server id 2800.
  void sign_in() {
    auto answer = m_app->call("set_auth_info", {{"authKey", kTicket},
                                                {"userName", "player"},
                                                {"userNo", 12345},
                                                {"characterCount", "2801|2800,2,2801,5"}});
    ASSERT_TRUE(answer.resolved()) << answer;
  }

  // Launches and waits for the launch task's four events.
  std::vector<EmittedEvent> launch_to_end() {
    // The command answers once the launch has started. The four events (running, status text,
    // ended, not running) come later from the launch task, so the wait allows 30 seconds.
    auto answer = m_app->call("handle_launch_game");
    EXPECT_TRUE(answer.resolved()) << answer;
    EXPECT_EQ(answer.value, "Game launch initiated");
    EXPECT_TRUE(m_app->log().wait_for_events(4, std::chrono::seconds(30)));
    return m_app->log().events();
  }

  std::shared_ptr<RecordingApp> m_app = std::make_shared<RecordingApp>();
  fs::path m_root, m_previous_dir;
};

std::string status_text(const std::vector<EmittedEvent>& events) {
  // The second event carries the status text; fewer events yield an empty string.
  return events.size() > 1 ? events[1].payload.get<std::string>() : "";
}

// The game client exits with 255, showing that a failing exit still runs the full event sequence
// and the state reset.
TEST_F(LaunchTest, ServesTheGameClientAndReportsItsEndInOrder) {
  ServerListService service;
  install_game_client();
  ::setenv("KELVORA_CLIENT_EXIT_CODE", "255", 1);
  sign_in();
  auto mark = RecordedLog::get().mark();

  // The game shares the launcher's standard output: catch both.
  fs::path captured = m_root / "stdout.txt";
  // Descriptor 1 is flushed and pointed at a file for the launch, then restored. This catches both
  // the launcher's buffered output and the output of the child that inherits the descriptor.
  std::fflush(stdout);
  int saved = ::dup(1);
  int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, 1);
  auto events = launch_to_end();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(file);
  ::close(saved);

  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].event, "game_status_changed");
  EXPECT_EQ(events[0].payload, true);
  EXPECT_EQ(events[1].event, "game_status");
  EXPECT_EQ(status_text(events), "Game exited with status: ExitStatus(ExitStatus(255))");
  EXPECT_EQ(events[2].event, "game_ended");
  EXPECT_TRUE(events[2].payload.is_null());
  EXPECT_EQ(events[3].event, "game_status_changed");
  EXPECT_EQ(events[3].payload, false);
  EXPECT_EQ(m_app->call("get_game_status").value, false);

  auto output = read_file(captured);
  EXPECT_NE(output.find("Kelvora game client, language EUR"), std::string::npos) << output;
  EXPECT_NE(output.find("Account name: 12345"), std::string::npos) << output;
  EXPECT_NE(
      output.find("Session ticket: received, " + std::to_string(std::strlen(kTicket)) + " bytes"),
      std::string::npos)
      << output;
  EXPECT_NE(output.find("Server list: 2 servers, last server id 2800, sort criterion 3"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("name \"Arcadia(2)\""), std::string::npos) << output;
  // The ticket must reach the game only as a length, never as text.
  EXPECT_EQ(output.find(kTicket), std::string::npos);

  // Only lines under the game target are compared, and only for order. std::find resumes after the
  // previous match, so each wanted line must follow the one before it, with other lines allowed in
  // between.
  std::vector<std::string> messages;
  for (const auto& line : RecordedLog::get().since(mark)) {
    EXPECT_EQ(line.message.find(kTicket), std::string::npos) << line.message;
    if (line.target == "kelvoralib::game") messages.push_back(line.message);
  }
  std::vector<std::string> wanted = {
      "Starting run_game function",
      "Set credentials - Account: 12345, Characters_count: 2801|2800,2,2801,5, Lang: EUR, "
      "Game Path: " +
          executable().string(),
      "Game status set to running",
      "Launching game for account: 12345",
  };
  auto at = messages.begin();
  for (const auto& one : wanted) {
    at = std::find(at, messages.end(), one);
    ASSERT_NE(at, messages.end()) << "missing or out of order: " << one;
  }
  // Lines with a process id or an exit status are matched by prefix only.
  auto has_prefix = [&](const std::string& prefix) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has_prefix("Game process spawned with PID: "));
  EXPECT_TRUE(has_prefix("Game process exited with status: ExitStatus(ExitStatus(255))"));
  EXPECT_TRUE(has_prefix("Game status set to not running"));
  EXPECT_TRUE(has_prefix("Global state reset completed"));
}

// A missing settings file, and then a missing executable, are refused before any launch starts.
// Neither refusal leaves a launch marked as under way: the same command fails the same way twice
// and the status stays false.
TEST_F(LaunchTest, RefusalsLeaveTheNextLaunchPossible) {
  fs::remove(m_root / "kelvora_config.ini");
  EXPECT_EQ(m_app->call("handle_launch_game").error_text(), "Config file not found");
  EXPECT_EQ(m_app->call("handle_launch_game").error_text(), "Config file not found");

  write_settings(m_root / "Kelvora", "FRA");
  EXPECT_EQ(m_app->call("handle_launch_game").error_text(),
            "Game executable not found at: " + executable().string());
  EXPECT_EQ(m_app->call("get_game_status").value, false);
}

// Both commands are sent before either answers. Exactly one is accepted, and the accepted
// one-second script still ends with status 0.
TEST_F(LaunchTest, ASecondLaunchWhileOneIsUnderWayIsRefused) {
  install_script("sleep 1");
  auto first = m_app->invoke("handle_launch_game");
  auto second = m_app->invoke("handle_launch_game");
  auto answers = std::vector{first->wait(), second->wait()};
  ASSERT_TRUE(answers[0] && answers[1]);
  int accepted = 0, refused = 0;
  for (const auto& answer : answers) {
    if (answer->resolved()) ++accepted;
    if (answer->error_text() == "Game is already launching") ++refused;
  }
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(refused, 1);
  ASSERT_TRUE(m_app->log().wait_for_events(4, std::chrono::seconds(30)));
  EXPECT_EQ(status_text(m_app->log().events()),
            "Game exited with status: ExitStatus(ExitStatus(0))");
}

TEST_F(LaunchTest, AGameThatCannotStartOrCrashesEndsInItsStatusText) {
  // A folder in place of the executable passes the existence check, then fails to start;
  // the bridge window is closed and its class unregistered, so the next launch works.
  fs::create_directory(executable());
  // A start failure still produces all four events, with the system error as the status text.
  auto events = launch_to_end();
  EXPECT_EQ(status_text(events), "Error launching game: Permission denied (os error 13)");
  EXPECT_EQ(m_app->call("get_game_status").value, false);

  fs::remove(executable());
  // The script kills itself with SIGSEGV, which the status reports as signal 11.
  install_script("kill -SEGV $$");
  // A fresh RecordingApp starts with an empty event log, so the wait counts only this launch's
  // four events.
  m_app = std::make_shared<RecordingApp>();
  events = launch_to_end();
  EXPECT_EQ(status_text(events), "Game exited with status: ExitStatus(ExitStatus(signal 11))");
}

}  // namespace
