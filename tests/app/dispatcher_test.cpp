/*
 * Checks how named commands reach their handlers and how each call is answered, using a recording
 * app and recording responders. Settlements are inspected through error_text and value. The tests
 * cover four things. The first is command lookup by exact name. The second is the argument error
 * messages, which name the first failing key. The third is task_command wrappers: they pull
 * supplied parameters and named arguments from a CommandCall and then run a coroutine body. The
 * last is OnceResponder, which passes on exactly one settlement and rejects when it is destroyed
 * unanswered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_wrappers.h"
#include "app/invoke_handler.h"
#include "commands/command_responder.h"
#include "support/recording_app.h"

namespace {

TEST(InvokeHandler, OnlyAnExactNameSelectsACommand) {
  auto app = std::make_shared<RecordingApp>();
  // Each name differs from a registered one only by case or by a leading or trailing space, or
  // matches nothing; each must get one "not found" rejection.
  for (std::string name : {"Login", "LOGIN", "login ", "signup", "", " get_language_from_config",
                           "GET_LANGUAGE_FROM_CONFIG"}) {
    auto responder = app->invoke(name, Json::object());
    // Settled before the dispatcher returned.
    auto settlements = responder->settlements();
    ASSERT_EQ(settlements.size(), 1u) << name;
    EXPECT_EQ(settlements[0].error_text(), "command " + name + " not found");
  }
}

TEST(InvokeHandler, InlineCommandsReportTheFirstFailingArgumentOnly) {
  auto app = std::make_shared<RecordingApp>();
  // authKey is null, so it is reported, and the bad userNo after it never is.
  auto settlement = app->call("set_auth_info", {{"authKey", nullptr}, {"userNo", "x"}});
  EXPECT_EQ(settlement.error_text(),
            "invalid args `authKey` for command `set_auth_info`: invalid type: null, expected a "
            "string");
  settlement = app->call("set_auth_info", {{"authKey", "k"}, {"userName", "n"}, {"userNo", 1}});
  // With the earlier keys present, the error names characterCount, which is missing.
  EXPECT_EQ(settlement.error_text(),
            "invalid args `characterCount` for command `set_auth_info`: command set_auth_info "
            "missing required key characterCount");
}

TEST(InvokeHandler, CommandsWithArgumentsReadTheirFirstKey) {
  auto app = std::make_shared<RecordingApp>();
  const std::vector<std::pair<std::string, std::string>> first_keys = {
      {"login", "username"},
      {"set_auth_info", "authKey"},
      {"save_game_path_to_config", "path"},
      {"save_language_to_config", "language"},
      {"update_file", "fileInfo"},
      {"download_all_files", "filesToUpdate"},
  };
  for (const auto& [command, key] : first_keys) {
    // An empty array has no keys, so each command fails on the first key it reads. That shows
    // which key each command reads first.
    EXPECT_EQ(app->call(command, Json::array()).error_text(),
              "invalid args `" + key + "` for command `" + command + "`: command " + command +
                  " missing required key " + key);
  }
  // fileInfo in its four-element array form is accepted, so the failure falls to totalSize, whose
  // -1 does not fit an unsigned 64-bit value.
  auto settlement = app->call("update_file", {{"fileInfo", {"a", "h", 1, "u"}},
                                              {"totalFiles", 1},
                                              {"currentFileIndex", 0},
                                              {"totalSize", -1}});
  EXPECT_EQ(settlement.error_text(),
            "invalid args `totalSize` for command `update_file`: invalid value: integer `-1`, "
            "expected u64");
}

// Bodies that exercise the wrapper family itself.
std::atomic<int> g_body_runs{0};

// Counts its runs so tests can prove that an argument error stopped the call before the body. With
// the window labelled "main", text "hi" and count 3, it yields "main:hi:3".
runtime::Task<Result<std::string>> echo_body(std::shared_ptr<Window> window, std::string text,
                                             std::uint64_t count) {
  ++g_body_runs;
  co_return window->label() + ":" + text + ":" + std::to_string(count);
}

runtime::Task<Result<std::vector<FileInfo>>> files_body(std::vector<FileInfo> files) {
  co_return files;
}

runtime::Task<Result<std::vector<std::uint64_t>>> sizes_body(std::vector<FileInfo> files) {
  std::vector<std::uint64_t> sizes;
  for (const auto& file : files) sizes.push_back(file.size);
  co_return sizes;
}

runtime::Task<Result<bool>> failing_body(std::string text) {
  co_return fail(text);
}

// The throw comes after resuming from the sleep, so the exception escapes a body that has already
// started.
runtime::Task<Result<void>> throwing_body(std::string text) {
  co_await runtime::sleep_for(std::chrono::milliseconds(1));
  throw std::runtime_error(text);
}

// With no co_await or co_return this is an ordinary function, so the int is thrown at the call
// itself, before any task exists.
runtime::Task<Result<void>> throwing_before_start_body() {
  throw 42;
}

// Each call gets a fresh app and responder. If no settlement arrives, the expectation fails and a
// default Settlement is returned, so the caller's checks still run.
Settlement run(const CommandHandler& handler, std::string command, Json arguments) {
  auto app = std::make_shared<RecordingApp>();
  auto responder = std::make_shared<RecordingResponder>();
  handler(CommandCall{std::move(command), std::move(arguments), app->window(), app, responder});
  auto settlement = responder->wait();
  EXPECT_TRUE(settlement.has_value());
  return settlement.value_or(Settlement{});
}

TEST(TaskCommands, ReadSuppliedParametersAndArgumentsThenAnswer) {
  auto echo =
      task_command<echo_body>(window_param, arg<std::string>("text"), arg<std::uint64_t>("count"));
  // Arguments are matched by key, not by position, and the extra "unused" key is ignored.
  auto settlement = run(echo, "echo", {{"count", 3}, {"text", "hi"}, {"unused", {1, 2}}});
  EXPECT_TRUE(settlement.resolved());
  EXPECT_EQ(settlement.value, "main:hi:3");

  auto files = task_command<files_body>(arg<std::vector<FileInfo>>("filesToUpdate"));
  // The same list holds one FileInfo as an object and one as a path, hash, size, url array; both
  // come back as objects.
  Json list = Json::parse(R"([{"path":"a","hash":"h","size":2,"url":"u"},["b","g",3,"v"]])");
  settlement = run(files, "download_all_files", {{"filesToUpdate", list}});
  EXPECT_EQ(
      settlement.value.dump(),
      R"([{"path":"a","hash":"h","size":2,"url":"u"},{"path":"b","hash":"g","size":3,"url":"v"}])");

  auto sizes = task_command<sizes_body>(arg<std::vector<FileInfo>>("filesToUpdate"));
  EXPECT_EQ(run(sizes, "download_all_files", {{"filesToUpdate", list}}).value, Json({2, 3}));
  EXPECT_EQ(run(sizes, "download_all_files", {{"filesToUpdate", Json::array()}}).value,
            Json::array());
}

TEST(TaskCommands, AnArgumentErrorStopsBeforeTheBody) {
  auto echo =
      task_command<echo_body>(window_param, arg<std::string>("text"), arg<std::uint64_t>("count"));
  int runs_before = g_body_runs;
  // The first failing argument in reading order is the one reported.
  auto settlement = run(echo, "echo", {{"text", 1}, {"count", -1}});
  EXPECT_EQ(settlement.error_text(),
            "invalid args `text` for command `echo`: invalid type: integer `1`, expected a string");
  settlement = run(echo, "echo", {{"text", "ok"}});
  EXPECT_EQ(settlement.error_text(),
            "invalid args `count` for command `echo`: command echo missing required key count");
  // An unchanged counter shows the body ran for neither call.
  EXPECT_EQ(g_body_runs, runs_before);
}

TEST(TaskCommands, ABodyErrorIsPassedOnUnchanged) {
  auto failing = task_command<failing_body>(arg<std::string>("text"));
  EXPECT_EQ(run(failing, "f", {{"text", "Game is already running"}}).error_text(),
            "Game is already running");
}

TEST(TaskCommands, AFaultingBodyRejectsItsOwnCallAndLaterCallsWork) {
  auto throwing = task_command<throwing_body>(arg<std::string>("text"));
  // A std::exception's message is appended after the colon; the int thrown by the early body has
  // no message, so that text ends at "unexpectedly".
  EXPECT_EQ(run(throwing, "boom", {{"text", "disk on fire"}}).error_text(),
            "command boom failed unexpectedly: disk on fire");
  auto early = task_command<throwing_before_start_body>();
  EXPECT_EQ(run(early, "early", Json::object()).error_text(), "command early failed unexpectedly");

  auto echo =
      task_command<echo_body>(window_param, arg<std::string>("text"), arg<std::uint64_t>("count"));
  // A new wrapper for the same body still answers normally after the faulting calls.
  EXPECT_EQ(run(echo, "echo", {{"text", "still"}, {"count", 1}}).value, "main:still:1");
}

TEST(TaskCommands, ManyCallsAtOnceAreEachSettledOnce) {
  auto echo =
      task_command<echo_body>(window_param, arg<std::string>("text"), arg<std::uint64_t>("count"));
  auto app = std::make_shared<RecordingApp>();
  std::vector<std::shared_ptr<RecordingResponder>> responders;
  // Each round makes two calls, so responders alternate between unknown and echo. Odd index i
  // holds the echo with count i / 2; index 5 expects "main:n:2".
  for (int i = 0; i < 64; ++i) {
    responders.push_back(app->invoke("unknown"));
    auto second = std::make_shared<RecordingResponder>();
    responders.push_back(second);
    echo(CommandCall{"echo", {{"text", "n"}, {"count", i}}, app->window(), app, second});
  }
  for (std::size_t i = 0; i < responders.size(); ++i) {
    ASSERT_TRUE(responders[i]->wait());
    auto settlements = responders[i]->settlements();
    ASSERT_EQ(settlements.size(), 1u);
    if (i % 2 == 1) EXPECT_EQ(settlements[0].value, "main:n:" + std::to_string(i / 2));
  }
}

TEST(OnceResponder, SettlesOnceAndRejectsWhenDroppedUnsettled) {
  auto inner = std::make_shared<RecordingResponder>();
  {
    OnceResponder once("cmd", inner);
    // Only the first settlement passes through; the later reject and resolve are ignored, so inner
    // sees just 1.
    once.resolve(Json(1));
    once.reject(Json("late"));
    once.resolve(Json(2));
  }
  ASSERT_EQ(inner->settlements().size(), 1u);
  EXPECT_EQ(inner->settlements()[0].value, 1);

  auto dropped = std::make_shared<RecordingResponder>();
  { OnceResponder once("handle_logout", dropped); }
  ASSERT_EQ(dropped->settlements().size(), 1u);
  EXPECT_EQ(dropped->settlements()[0].error_text(),
            "command handle_logout was dropped without an answer");
}

TEST(OnceResponder, ATaskDroppedBeforeItRanStillAnswers) {
  auto responder = std::make_shared<RecordingResponder>();
  {
    auto app = std::make_shared<RecordingApp>();
    CommandCall call{"echo",
                     {{"text", "t"}, {"count", 1}},
                     app->window(),
                     app,
                     std::make_shared<OnceResponder>("echo", responder)};
    // The task's frame owns the call; destroying it unstarted drops the call.
    auto task = command_detail::run_task_command<echo_body>(
        std::move(call),
        std::tuple(window_param, arg<std::string>("text"), arg<std::uint64_t>("count")));
  }
  auto settlements = responder->settlements();
  ASSERT_EQ(settlements.size(), 1u);
  EXPECT_EQ(settlements[0].error_text(), "command echo was dropped without an answer");
}

}  // namespace
