// bridge-host: runs the launcher's bridge window on the real Win32 API (under Wine in CI)
// with the real game-client program, launch after launch, and checks what the Linux tests
// check against our stand-in. Prints every log line, each failed check, and a closing
// "N passed, N failed"; exits 0 only when every check passed.
//
//   bridge-host        (kelvora-game-client.exe and crashing-game.exe lie beside it)

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_launch.h"
#include "host_checks.h"
#include "kelvoralib/bridge_window.h"
#include "kelvoralib/client_protocol.h"
#include "kelvoralib/credentials.h"
#include "kelvoralib/game_status.h"
#include "kelvoralib/server_list_encoding.h"
#include "kelvoralib/server_list_transform.h"
#include "kelvoralib/utf16le.h"
#include "runtime/json_text.h"
#include "runtime/task_runtime.h"

namespace fs = std::filesystem;
using host::checks;
using host::HostLog;

namespace {

// Not ASCII, so that the reply is seen to carry the UTF-8 bytes exactly.
const std::string kTicket = "tk-5ecret-\xC3\x84\xC3\x96";
// Compared against the crashing game's exit code, which is a DWORD, so the constant has the same
// type.
constexpr DWORD kAccessViolation = 0xC0000005;

// Two servers and a sort criterion of 3; the client's printed summary in full_session must show "2
// servers" and "sort criterion 3" from this document.
constexpr const char* kServerList = R"({"servers": [
  {"id": 4001, "available": 1, "name": "Alpha", "title": "Beta", "population": "Busy",
   "address": "10.0.0.1", "category": "PvE", "queue": "q1", "port": 7801},
  {"id": 4002, "name": "Gamma", "title": "Delta", "host": "gamma.example", "category": "PvP",
   "queue": "", "port": 7802, "unavailable_message": "Soon"}],
  "sort_criterion": 3})";

// The bridge's server-list source: the service's document, shaped and encoded as a fetch
// does once the body has arrived.
runtime::Task<Result<std::vector<std::uint8_t>>> canned_server_list() {
  // Each stage can fail: parsing, then shaping, then encoding. A failure at any stage ends the
  // task with that stage's error instead of bytes.
  const Result<Json> document = parse_json_text(kServerList);
  if (!document) co_return fail(document.error());
  const Result<ServerList> list = transform_server_list(*document);
  if (!list) co_return fail(list.error());
  std::vector<std::uint8_t> encoded;
  encode_server_list(*list, encoded);
  co_return encoded;
}

// The error text reappears in the bridge's log as "Failed to get server list: Connection refused",
// which exit_sent_by_the_client looks for.
runtime::Task<Result<std::vector<std::uint8_t>>> unreachable_server_list() {
  co_return fail("Connection refused");
}

// A runtime hands a task's value over only when it can be made empty first.
runtime::Task<std::optional<Result<std::vector<std::uint8_t>>>> expected_list_task() {
  co_return co_await canned_server_list();
}

// Computes on a runtime of its own the same bytes the bridge sends for request 5, so the reply's
// hex can be compared byte for byte. A failure is counted as a failed check and yields an empty
// vector, whose hex is "-".
std::vector<std::uint8_t> expected_server_list() {
  runtime::Runtime runtime(1);
  // block_on hands back the optional that expected_list_task fills; the dereference assumes the
  // task ran to its end.
  auto encoded = *runtime.block_on(expected_list_task());
  checks().expect(static_cast<bool>(encoded), "the canned server list encodes");
  return encoded ? *encoded : std::vector<std::uint8_t>{};
}

fs::path program_folder() {
  // GetModuleFileNameW returns the number of characters it wrote, so the resize cuts the buffer's
  // trailing zeros before the parent folder is taken.
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return fs::path(path).parent_path();
}

std::vector<HWND> listed_windows() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND each, LPARAM into) {
        // The LPARAM carries the address of `all`, so each top-level window is appended to it;
        // returning TRUE lets the enumeration go on to the end.
        reinterpret_cast<std::vector<HWND>*>(into)->push_back(each);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// While the bridge window exists: it is found by its names, and a second one is refused.
void check_open_window(HWND window) {
  auto& check = checks();
  WCHAR name[32] = {};
  // "LAUNCHER_CLASS" has 14 characters. GetClassNameW returns that count without the terminator,
  // so 14 shows the name is neither cut nor padded.
  check.expect_equal(GetClassNameW(window, name, 32), 14, "the class name's length");
  check.expect(std::wstring(name) == L"LAUNCHER_CLASS", "the class name");
  check.expect(FindWindowW(L"LAUNCHER_CLASS", L"LAUNCHER_WINDOW") == window,
               "FindWindowW finds the window by class and title");
  auto listed = listed_windows();
  check.expect(std::find(listed.begin(), listed.end(), window) != listed.end(),
               "EnumWindows lists the window");

  // The mark is taken just before the second attempt, so lines[0] below is the first line that
  // attempt logs.
  std::size_t mark = HostLog::get().mark();
  // The first bridge window still holds the class, so registering it again must fail. The refusal
  // comes back as an error result, not as a second window.
  auto refused = run_bridge_window(std::make_shared<runtime::Notify>());
  // Success is turned into the text "made", which cannot equal the expected error, so a second
  // window counts as a failed check.
  check.expect_equal(refused ? std::string("made") : refused.error(),
                     "Failed to register window class", "a second bridge window is refused");
  auto lines = HostLog::get().since(mark);
  check.expect(!lines.empty() && lines[0].level == logging::Level::Error &&
                   lines[0].message == "Failed to register window class",
               "the refusal is logged as an error");
}

void full_session(const fs::path& programs, const fs::path& work) {
  auto& check = checks();
  check.begin("a whole session: requests, replies during the request, notices");
  // The bridge fetches through this source on request 5; it stays set until
  // exit_sent_by_the_client replaces it.
  set_server_list_source(&canned_server_list);
  // Notices are sent like requests but get no reply, so each adds only a "request … result 1" line
  // to the transcript and nothing to the reply count.
  const std::vector<std::string> notices = {"1000", "1001", "1016", "1020", "1021", "0",   "2",
                                            "4",    "6",    "8",    "1017", "1019", "1022"};
  // Request 7 is sent three ways: bare, with ":Arcadia" and with "#0AFF00". "!1" is the request
  // whose reply goes to no window, and it shows as "SendMessageW result: 0" in the log.
  std::wstring requests = L"1,3,5,7,7:Arcadia,7#0AFF00,!1";
  for (const auto& id : notices) requests += L"," + std::wstring(id.begin(), id.end());

  // check_open_window runs once the bridge window exists and before the client starts. The exit
  // code 7 is what the client is told to end with.
  auto run = host::run_launch({.program = programs / "kelvora-game-client.exe",
                               .requests = requests,
                               .exit_code = L"7",
                               .while_open = check_open_window},
                              work);
  check.expect_equal(run.game.exit_code, 7, "the client's exit code");

  std::vector<std::string> expected = {
      "reply 2 launcher " + host::hex(utf16le_bytes("12345")),
      "request 1 result 1",
      "reply 4 launcher " + host::hex(std::vector<std::uint8_t>(kTicket.begin(), kTicket.end())),
      "request 3 result 1",
      "reply 6 launcher " + host::hex(expected_server_list()),
      "request 5 result 1",
      "reply 8 launcher -",
      "request 7 result 1",
      "reply 8 launcher 41726361646961",
      "request 7:Arcadia result 1",
      "reply 8 launcher 0AFF00",
      "request 7#0AFF00 result 1",
      "request !1 result 1",
  };
  // Each notice is expected to show only its own request line, after all of the replies.
  for (const auto& id : notices) expected.push_back("request " + id + " result 1");
  check.expect_equal(run.transcript, expected, "each reply arrives before its request returns");
  // Pins the encoding in literal form: "12345" in UTF-16LE puts a zero byte after each digit,
  // giving 10 bytes and 20 hex digits. The same 10 appears as the logged payload length.
  check.expect_equal(expected[0], "reply 2 launcher 31003200330034003500",
                     "the account name in UTF-16LE");

  // "EUR" matches both the language in the credentials and the -LANGUAGEEXT=EUR argument that
  // run_game_process passes.
  check.expect_contains(run.output, "Kelvora game client, language EUR\nLauncher window found\n",
                        "the client found the launcher's window");
  check.expect_contains(run.output, "Account name: 12345\n", "the client read the account name");
  check.expect_contains(run.output,
                        "Session ticket: received, " + std::to_string(kTicket.size()) + " bytes",
                        "the client received the ticket");
  check.expect_contains(run.output,
                        "Server list: 2 servers, last server id 4001, sort criterion 3\n"
                        "  Server 4001: name \"Alpha(3)\", category \"PvE\", title "
                        "\"Beta(3)\", queue \"q1\", population \"Busy\", address 10.0.0.1, "
                        "port 7801, always_one 1, unavailable message \"\", host \"\"\n"
                        "  Server 4002: name \"Gamma(1)\"",
                        "the client decoded the server list");
  check.expect_contains(run.output, "Lobby entered\nWorld entered: Arcadia\n",
                        "the client entered the lobby and the world");
  // The ticket is checked byte for byte against the output. The bridge logs it only as "********".
  check.expect(run.output.find(kTicket) == std::string::npos, "the client never prints the ticket");

  auto log = HostLog::get().library_messages_since(run.log_mark);
  auto at = std::find(log.begin(), log.end(), "Account Name Request - Sending: 12345");
  // The seven-line slice below starts four lines before the match, so the match must sit at index
  // 4 or later to keep the iterators in range.
  check.expect(at != log.end() && at - log.begin() >= 4, "the account-name request is logged");
  if (at != log.end() && at - log.begin() >= 4) {
    // The slice runs from at-4 to at+3: the four lines before the match, the match itself and the
    // two after it.
    check.expect_equal(
        std::vector<std::string>(at - 4, at + 3),
        {"Received message: 74", "Received WM_COPYDATA message", "Event ID: 1",
         "Payload (hex): ", "Account Name Request - Sending: 12345",
         "Sending response message - Event: 2, Payload length: 10", "SendMessageW result: 1"},
        "the account-name request's seven log lines");
  }
  // In-order matching lets other lines fall in between. The second "Account Name Request" entry
  // belongs to "!1", whose SendMessageW result is 0 because the reply has no window to go to.
  check.expect_in_order(
      log,
      {"Event ID: 3",
       "Session Ticket Request - Sending: ********",
       "Sending response message - Event: 4, Payload length: " + std::to_string(kTicket.size()),
       "Event ID: 7",
       "Entered the lobby",
       "Sending response message - Event: 8, Payload length: 0",
       "Entered the world: Arcadia",
       "Payload (hex): 0A FF 00",
       std::string("Entered the world: \n\xEF\xBF\xBD") + '\0',
       "Account Name Request - Sending: 12345",
       "Sending response message - Event: 2, Payload length: 10",
       "SendMessageW result: 0",
       "Game started",
       "Game event 1001 received",
       "Game event 1016 received",
       "Game ended",
       "Game crash detected",
       "Unhandled event ID: 0",
       "Unhandled event ID: 2",
       "Unhandled event ID: 4",
       "Unhandled event ID: 6",
       "Unhandled event ID: 8",
       "Unhandled event ID: 1017",
       "Unhandled event ID: 1019",
       "Unhandled event ID: 1022",
       "Received WM_GAME_EXITED message"},
      "requests, a reply to no window and notices in the log");
  // Seven replies are expected: one each for 1, 3, 5, the three forms of 7, and !1. None of the
  // thirteen notices gets a reply.
  check.expect_equal(
      std::count_if(log.begin(), log.end(),
                    [](const auto& line) { return line.starts_with("Sending response"); }),
      7, "only requests are answered");
  // The scan covers every target's lines, not only the library's. Game and unhandled-event notices
  // must be logged at Info, except the crash notice, which must be at Error.
  for (const auto& line : HostLog::get().since(run.log_mark)) {
    check.expect(line.message.find(kTicket) == std::string::npos, "no log line holds the ticket");
    if (line.message.starts_with("Game ") || line.message.starts_with("Unhandled event")) {
      bool crash = line.message == "Game crash detected";
      check.expect(line.level == (crash ? logging::Level::Error : logging::Level::Info),
                   "the level of \"" + line.message + "\"");
    }
  }
}

void exit_sent_by_the_client(const fs::path& programs, const fs::path& work) {
  auto& check = checks();
  check.begin("a second launch: the class again, a failing list, the exit message sent");
  // The failing source makes request 5 answer with an empty payload, whose hex is "-".
  set_server_list_source(&unreachable_server_list);
  // The client sends the exit message itself, so run_launch waits for the window's loop to end
  // before it does its own tear-down.
  auto run = host::run_launch({.program = programs / "kelvora-game-client.exe",
                               .requests = L"5,1,exit",
                               .loop_ends_with_the_game = true},
                              work);
  // The first launch unregistered the class, so a window here shows that the class could be
  // registered a second time.
  check.expect(run.window != nullptr, "the class is registered again and a window made");
  check.expect_equal(
      run.transcript,
      {"reply 6 launcher -", "request 5 result 1", "reply 2 launcher 31003200330034003500",
       "request 1 result 1", "request exit result 0"},
      "an empty list, then the account name, then the exit message's result");
  check.expect_contains(run.output, "Server list: 0 servers, last server id 0, sort criterion 0",
                        "the client read the empty list");

  auto log = HostLog::get().library_messages_since(run.log_mark);
  check.expect_in_order(
      log,
      {"Failed to get server list: Connection refused",
       "Sending response message - Event: 6, Payload length: 0", "SendMessageW result: 1",
       "Received message: 1025", "Received WM_GAME_EXITED in wnd_proc", "Exiting message loop"},
      "the failing list and the exit message in the log");
  // The posted WM_GAME_EXITED from run_launch's tear-down reaches no loop, because the loop
  // already ended through wnd_proc on the client's message.
  check.expect(std::find(log.begin(), log.end(), "Received WM_GAME_EXITED message") == log.end(),
               "the loop ended through its quit message, not the posted exit");
}

void crashing_game(const fs::path& programs, const fs::path& work) {
  auto& check = checks();
  check.begin("a game that crashes with an access violation");
  auto run = host::run_launch({.program = programs / "crashing-game.exe"}, work);
  // The launch gets no requests or exit code, so the exit status comes from the crash alone.
  check.expect_equal(run.game.exit_code, kAccessViolation, "the crash's exit code");
  // 3221225477 is 0xC0000005 written in decimal, the form a status text prints.
  check.expect_equal(run.game.exit_code, 3221225477u, "the exit code as the status text shows it");
}

LRESULT CALLBACK plain_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

// The window uses the default procedure, has zero size and is never shown. It belongs to the
// thread that calls this function, which the owner thread below relies on.
HWND window_of_class(const wchar_t* name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = plain_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  RegisterClassExW(&window_class);
  return CreateWindowExW(0, name, L"", 0, 0, 0, 0, 0, nullptr, nullptr, window_class.hInstance,
                         nullptr);
}

void class_windows_of_this_thread_only() {
  auto& check = checks();
  check.begin("the clean-up destroys class windows by prefix, on its own thread only");
  // The three names cover a longer name with the class as its prefix, a name one letter short of
  // it, and an unrelated name.
  HWND longer = window_of_class(L"LAUNCHER_CLASS_EXTRA");
  HWND shorter = window_of_class(L"LAUNCHER_CLAS");
  HWND other = window_of_class(L"SOMETHING_ELSE");
  std::promise<HWND> made;
  std::promise<void> checked;
  // Only the thread that made a window can destroy it, so this thread keeps its window alive until
  // the checks are done, then destroys it itself.
  std::thread owner([&] {
    HWND own = window_of_class(L"LAUNCHER_CLASS_THREAD");
    made.set_value(own);
    checked.get_future().wait();
    DestroyWindow(own);
  });
  HWND elsewhere = made.get_future().get();

  // The class name is passed as the LPARAM, the form destroy_class_windows takes as an enumeration
  // callback.
  auto wanted = reinterpret_cast<LPARAM>(L"LAUNCHER_CLASS");
  for (HWND window : {longer, shorter, other, elsewhere}) {
    // Each call must return true, meaning an enumeration would go on past that window whether or
    // not it was destroyed.
    check.expect(window != nullptr && destroy_class_windows(window, wanted),
                 "each window is made and the enumeration goes on");
  }
  WCHAR name[64];
  // GetClassNameW returns 0 for a handle that no longer names a window.
  check.expect_equal(GetClassNameW(longer, name, 64), 0, "a longer class name is destroyed");
  check.expect(GetClassNameW(shorter, name, 64) > 0, "a shorter class name stays");
  check.expect(GetClassNameW(other, name, 64) > 0, "another class stays");
  check.expect(GetClassNameW(elsewhere, name, 64) > 0, "another thread's window stays");
  // Releases the owner thread only after its window has been checked, so it cannot be destroyed
  // early.
  checked.set_value();
  owner.join();
  // The longer-named window is already gone; only the survivors are destroyed here.
  DestroyWindow(shorter);
  DestroyWindow(other);
}

}  // namespace

int main() {
  // Installs the recording logger before anything else can log, so every line from the first
  // launch on is kept.
  HostLog::get();
  // Start-up keeps a receiver of the game status for the whole run.
  auto status = subscribe_game_status();
  // The account name "12345" and the ticket set here are what the replies and log lines in
  // full_session are checked against.
  set_credentials("12345", "7|4001,3,4002,1", kTicket, "EUR", "C:\\Kelvora\\Binaries\\Kelvora.exe");

  fs::path programs = program_folder();
  // The process id keeps the work folder apart from other runs of this host.
  fs::path work =
      fs::temp_directory_path() / ("wrenfall-bridge-host-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(work);

  // Order matters: full_session sets the canned list source, and exit_sent_by_the_client replaces
  // it with the failing one.
  full_session(programs, work);
  exit_sent_by_the_client(programs, work);
  crashing_game(programs, work);
  class_windows_of_this_thread_only();

  // Uses the error_code overload so that a failed clean-up neither throws nor changes the exit
  // status.
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return checks().finish();
}
