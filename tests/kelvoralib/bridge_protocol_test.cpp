/*
 * Runs the bridge window on a thread of its own against the game-client program, started as the
 * launcher would start it, and checks the exchange from both ends: the client's transcript of
 * requests and replies, its printed output, and the lines the library logged under its game
 * target. Before each test the fixture sets the credentials and serves a two-server list. A test
 * that needs another list or a failing service changes it before it creates the bridge. Each test
 * marks the recorded log first, so that only its own lines are compared, and most tests end by
 * posting the exit message and waiting for the bridge thread.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvoralib/bridge_test_fixture.h"
#include "kelvoralib/client_protocol.h"
#include "kelvoralib/credentials.h"
#include "kelvoralib/utf16le.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using bridge_test::BridgeRun;
using bridge_test::contains_in_order;
using bridge_test::game_log_since;
using bridge_test::hex;
using bridge_test::run_client;

// Not ASCII, so that the reply is seen to carry the UTF-8 bytes exactly.
const std::string kTicket = "tk-5ecret-\xC3\x84\xC3\x96";

constexpr const char* kServerList = R"({"servers": [
  {"id": 4001, "available": 1, "name": "Alpha", "title": "Beta", "population": "Busy",
   "address": "10.0.0.1", "category": "PvE", "queue": "q1", "port": 7801},
  {"id": 4002, "name": "Gamma", "title": "Delta", "host": "gamma.example", "category": "PvP",
   "queue": "", "port": 7802, "unavailable_message": "Soon"}],
  "sort_criterion": 3})";

class BridgeProtocol : public ::testing::Test {
 protected:
  // The service keeps whatever document is served last, and a fetch reads it only when the fetch
  // runs, so a test can still replace this list before it creates its BridgeRun.
  void SetUp() override {
    test_desktop::use_private_desktop();
    RecordedLog::get();
    set_credentials("12345", "7|4001,3,4002,1", kTicket, "EUR", "/games/Binaries/Kelvora.exe");
    m_service.serve(kServerList);
  }

  // Shapes and encodes the document served now, the way the bridge does. On failure it records a
  // test failure and returns no bytes, which hex prints as "-".
  std::vector<std::uint8_t> expected_server_list() {
    auto encoded = bridge_test::ServerListService::expected_list();
    EXPECT_TRUE(encoded) << encoded.error();
    return encoded ? *encoded : std::vector<std::uint8_t>{};
  }

  bridge_test::ServerListService m_service;
};

TEST_F(BridgeProtocol, EveryRequestGetsItsExactReplyBeforeItsSendReturns) {
  std::size_t mark = RecordedLog::get().mark();
  BridgeRun bridge;
  // The client's exit code comes from its environment, so the 7 checked below shows that the run
  // reached the client's own end.
  auto run = run_client("1,3,5,7,7:Arcadia,7#0AFF00", {{"KELVORA_CLIENT_EXIT_CODE", "7"}});
  EXPECT_EQ(run.exit_code, 7);

  const std::vector<std::string> expected = {
      "reply 2 launcher " + hex(utf16le_bytes("12345")),
      "request 1 result 1",
      "reply 4 launcher " + hex(std::vector<std::uint8_t>(kTicket.begin(), kTicket.end())),
      "request 3 result 1",
      "reply 6 launcher " + hex(expected_server_list()),
      "request 5 result 1",
      "reply 8 launcher -",
      "request 7 result 1",
      "reply 8 launcher 41726361646961",
      "request 7:Arcadia result 1",
      "reply 8 launcher 0AFF00",
      "request 7#0AFF00 result 1",
  };
  EXPECT_EQ(run.transcript, expected);
  // Pins the account-name reply to fixed bytes, so the expectation above cannot pass merely
  // because utf16le_bytes is itself wrong.
  EXPECT_EQ(expected[0], "reply 2 launcher 31003200330034003500");

  // The client read the list field by field with its own reader.
  EXPECT_NE(run.output.find("Account name: 12345\n"), std::string::npos) << run.output;
  // The counts from the credentials text, 3 for 4001 and 1 for 4002, appear in parentheses after
  // the names, and also after the title of 4001.
  EXPECT_NE(run.output.find("Server list: 2 servers, last server id 4001, sort criterion 3\n"
                            "  Server 4001: name \"Alpha(3)\", category \"PvE\", title "
                            "\"Beta(3)\", queue \"q1\", population \"Busy\", address 10.0.0.1, "
                            "port 7801, always_one 1, unavailable message \"\", host \"\"\n"
                            "  Server 4002: name \"Gamma(1)\""),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Lobby entered\nWorld entered: Arcadia\n"), std::string::npos);

  bridge.post_exit();
  ASSERT_TRUE(bridge.finish());
  auto log = game_log_since(mark);
  // The seven lines of an account-name request, in order and nothing between them.
  auto at = std::find(log.begin(), log.end(), "Account Name Request - Sending: 12345");
  ASSERT_NE(at, log.end());
  // At least four lines must come before the match, so the slice taken below from four lines
  // earlier to two lines later stays inside the log.
  ASSERT_GE(at - log.begin(), 4);
  EXPECT_EQ(
      std::vector<std::string>(at - 4, at + 3),
      (std::vector<std::string>{
          "Received message: 74", "Received WM_COPYDATA message", "Event ID: 1",
          "Payload (hex): ", "Account Name Request - Sending: 12345",
          "Sending response message - Event: 2, Payload length: 10", "SendMessageW result: 1"}));
  // The ticket is logged only as asterisks. The last entry shows the lossy reading of the payload
  // 0A FF 00: the 0A stays a line feed, FF becomes U+FFFD, and the 00 stays as a NUL byte.
  EXPECT_TRUE(contains_in_order(
      log,
      {"Event ID: 3", "Session Ticket Request - Sending: ********",
       "Sending response message - Event: 4, Payload length: " + std::to_string(kTicket.size()),
       "Event ID: 7", "Entered the lobby", "Sending response message - Event: 8, Payload length: 0",
       "Entered the world: Arcadia", "Payload (hex): 0A FF 00",
       std::string("Entered the world: \n\xEF\xBF\xBD") + '\0'}));
  // The ticket reaches the client and nothing else: no log line, no printed line.
  for (const auto& line : RecordedLog::get().since(mark)) {
    EXPECT_EQ(line.message.find(kTicket), std::string::npos) << line.message;
  }
  EXPECT_EQ(run.output.find(kTicket), std::string::npos);
}

TEST_F(BridgeProtocol, NoticesAreLoggedAndOtherIdsAreUnhandledWithoutAReply) {
  std::size_t mark = RecordedLog::get().mark();
  BridgeRun bridge;
  // The first five ids are notices. The rest include the reply ids 2, 4, 6 and 8, which the bridge
  // must also leave unhandled.
  const std::vector<std::string> ids = {"1000", "1001", "1016", "1020", "1021", "2",   "4",
                                        "6",    "8",    "0",    "1017", "1019", "1022"};
  std::string requests;
  std::vector<std::string> expected;
  for (const auto& id : ids) {
    requests += (requests.empty() ? "" : ",") + id;
    expected.push_back("request " + id + " result 1");
  }
  auto run = run_client(requests);
  EXPECT_EQ(run.transcript, expected);  // not one reply
  bridge.post_exit();
  ASSERT_TRUE(bridge.finish());

  auto log = game_log_since(mark);
  // By their order, 1000 logs "Game started", 1001 and 1016 log their numbers, 1020 logs "Game
  // ended" and 1021 logs a crash.
  EXPECT_TRUE(contains_in_order(
      log, {"Game started", "Game event 1001 received", "Game event 1016 received", "Game ended",
            "Game crash detected", "Unhandled event ID: 2", "Unhandled event ID: 4",
            "Unhandled event ID: 6", "Unhandled event ID: 8", "Unhandled event ID: 0",
            "Unhandled event ID: 1017", "Unhandled event ID: 1019", "Unhandled event ID: 1022"}));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const auto& line) { return line.starts_with("Sending response"); }),
            0);
  for (const auto& line : RecordedLog::get().since(mark)) {
    if (line.message.starts_with("Game ") || line.message.starts_with("Unhandled event")) {
      bool crash = line.message == "Game crash detected";
      // Of these lines only the crash is an error; every other notice and unhandled id is logged
      // at info level.
      EXPECT_EQ(line.level, crash ? logging::Level::Error : logging::Level::Info) << line.message;
    }
  }
}

TEST_F(BridgeProtocol, ExitMessageSentInsteadOfPostedEndsTheLoopThroughQuit) {
  std::size_t mark = RecordedLog::get().mark();
  BridgeRun bridge;
  auto run = run_client("1,exit");
  EXPECT_EQ(run.transcript,
            (std::vector<std::string>{"reply 2 launcher 31003200330034003500", "request 1 result 1",
                                      "request exit result 0"}));
  // No exit is posted here. The loop must end from the sent message alone, within ten seconds.
  ASSERT_TRUE(bridge.finished_within(std::chrono::seconds(10)));
  EXPECT_TRUE(bridge.finish());

  auto log = game_log_since(mark);
  EXPECT_TRUE(
      contains_in_order(log, {"Received message: 1025", "Received WM_GAME_EXITED in wnd_proc",
                              "Exiting message loop", "Global state reset completed",
                              "Kelvora ClassName does not exist or is already unregistered"}));
  // The sent message is handled in the window procedure, so the line the message loop logs for a
  // posted exit must not appear.
  EXPECT_EQ(std::find(log.begin(), log.end(), "Received WM_GAME_EXITED message"), log.end());
  bool window_left = true;
  // The global window handle must be cleared once the bridge has finished.
  WINDOW_HANDLE().with_lock([&](std::optional<HWND>& slot) { window_left = slot.has_value(); });
  EXPECT_FALSE(window_left);
}

#ifndef _WIN32
// Writes bytes to the bridge's socket as a misbehaving process would, and closes.
void send_raw(HWND window, const std::vector<std::uint8_t>& bytes) {
  // Sixteen hex digits plus the terminator. The socket is named after the window handle,
  // zero-padded, inside the desktop's socket folder.
  char name[17];
  std::snprintf(name, sizeof name, "%016llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  std::string path = (test_desktop::socket_folder() / name).string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::close(fd);
}
#endif

TEST_F(BridgeProtocol, AHostileServerListGetsAnEmptyReplyAndTheBridgeStaysUp) {
  // An unfinished member followed by 100000 '[' goes past the JSON reader's limit of 128 levels.
  // Both requests for the list below fail with the same logged error and get an empty reply.
  m_service.serve(R"({"servers":[{"id":1,"x":)" + std::string(100000, '['));
  std::size_t mark = RecordedLog::get().mark();
  BridgeRun bridge;

  auto run = run_client("5,1,5");
  EXPECT_EQ(run.transcript,
            (std::vector<std::string>{"reply 6 launcher -", "request 5 result 1",
                                      "reply 2 launcher 31003200330034003500", "request 1 result 1",
                                      "reply 6 launcher -", "request 5 result 1"}));
  bridge.post_exit();
  ASSERT_TRUE(bridge.finish());
  auto log = game_log_since(mark);
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "Failed to get server list: [json.exception.parse_error.101] parse error "
                       "at line 1, column 150: syntax error while parsing value - arrays and "
                       "objects nested more than 128 deep"),
            2);
}

TEST_F(BridgeProtocol, BadInputNeverHarmsTheBridge) {
  // A server list that cannot be fetched.
  m_service.refuse();
  std::size_t mark = RecordedLog::get().mark();
  BridgeRun bridge;

#ifndef _WIN32
  // The stand-in's own window sockets; Windows has no such door into a window.
  // Garbage, a header announcing 4 GiB, and a request cut off in its payload.
  send_raw(bridge.window, std::vector<std::uint8_t>(64, 0xAB));
  // Bytes 12 to 15 are the length field, all 0xFF here. Padded to 40 bytes, this header is the one
  // that announces 4 GiB.
  std::vector<std::uint8_t> huge = {0x57, 0x52, 0x4E, 0x57, 1,    0,    0,    0,
                                    0x4A, 0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
  huge.resize(40, 0);
  send_raw(bridge.window, huge);
  std::vector<std::uint8_t> cut = huge;
  // The length field is set to 100, read little-endian, and the stream ends at 60 bytes, so the
  // payload stops short of what the header promised.
  cut[12] = 100, cut[13] = 0, cut[14] = 0, cut[15] = 0;
  cut.resize(60, 1);
  send_raw(bridge.window, cut);
#endif

  // The failing server list, and a request whose wParam is no window.
  auto run = run_client("5,!1,1");
  EXPECT_EQ(run.transcript, (std::vector<std::string>{
                                "reply 6 launcher -", "request 5 result 1", "request !1 result 1",
                                "reply 2 launcher 31003200330034003500", "request 1 result 1"}));
  EXPECT_NE(run.output.find("Server list: 0 servers, last server id 0, sort criterion 0"),
            std::string::npos);
  bridge.post_exit();
  ASSERT_TRUE(bridge.finish());

  auto log = game_log_since(mark);
  auto failure = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    // "Failed to get server list: " is 27 characters long, so the line must also carry a non-empty
    // reason after it.
    return line.starts_with("Failed to get server list: ") && line.size() > 27;
  });
  EXPECT_NE(failure, log.end());
  // The reply to "!1" fails with SendMessageW result 0, because its wParam names no window. The
  // client still reports result 1 for that request, and the next account-name request succeeds
  // again.
  EXPECT_TRUE(contains_in_order(
      log, {"Sending response message - Event: 6, Payload length: 0", "SendMessageW result: 1",
            "Account Name Request - Sending: 12345",
            "Sending response message - Event: 2, Payload length: 10", "SendMessageW result: 0",
            "Account Name Request - Sending: 12345", "SendMessageW result: 1"}));
  // The malformed frames reached no window procedure: only the client's three requests did.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Received WM_COPYDATA message"), 3);
}

}  // namespace
