/*
 * Tests the two log relays. forward_library_logs takes lines from the library channel, prints each
 * to standard output with the library's prefix, and passes it on unchanged to the UI channel.
 * emit_log_messages sends each UI line to every window as a "log_message" event. Each unit test
 * fills a channel, closes its sender by moving it into a scope that ends at once, and runs the
 * relay with block_on, so the relay returns once the channel is drained. The last test connects
 * both relays to the installed logger and checks which records get through.
 */
#include <gtest/gtest.h>

#include "app/log_relays.h"
#include "runtime/task_runtime.h"
#include "support/installed_logger.h"
#include "support/recording_app.h"

namespace {

// Checks that every event is a log message and returns the payload strings in the order they were
// emitted.
std::vector<std::string> payloads(const std::vector<EmittedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    EXPECT_EQ(event.event, "log_message");
    out.push_back(event.payload.get<std::string>());
  }
  return out;
}

TEST(ForwardLibraryLogs, PrintsEachLineAndPassesItOnInOrder) {
  auto [library_sender, library_receiver] = library_log_channel();
  auto [ui_sender, ui_receiver] = ui_log_channel();
  // A message holding a newline stays one item: the prefix is printed only before its first line.
  for (const char* line : {"INFO - a", "WARN - b\nsecond line", "ERROR - c"}) {
    ASSERT_EQ(library_sender.try_send(line), runtime::TrySend::Sent);
  }
  { auto closing = std::move(library_sender); }

  runtime::Runtime runtime(2);
  testing::internal::CaptureStdout();
  runtime.block_on(forward_library_logs(std::move(library_receiver), std::move(ui_sender)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Kelvoralib: INFO - a\nKelvoralib: WARN - b\nsecond line\nKelvoralib: ERROR - c\n");
  // Lines reach the UI channel unchanged and in order. std::nullopt shows nothing else was queued.
  EXPECT_EQ(ui_receiver.try_recv(), "INFO - a");
  EXPECT_EQ(ui_receiver.try_recv(), "WARN - b\nsecond line");
  EXPECT_EQ(ui_receiver.try_recv(), "ERROR - c");
  EXPECT_EQ(ui_receiver.try_recv(), std::nullopt);
}

TEST(ForwardLibraryLogs, ReportsEachLineLostToAClosedPageChannel) {
  auto [library_sender, library_receiver] = library_log_channel();
  auto [ui_sender, ui_receiver] = ui_log_channel();
  { auto closing = std::move(ui_receiver); }
  // The UI receiver was dropped first, so every pass-on fails. The relay writes one line on
  // standard error per lost message and keeps reading instead of stopping at the first failure.
  ASSERT_EQ(library_sender.try_send("INFO - one"), runtime::TrySend::Sent);
  ASSERT_EQ(library_sender.try_send("INFO - two"), runtime::TrySend::Sent);
  { auto closing = std::move(library_sender); }

  runtime::Runtime runtime(1);
  testing::internal::CaptureStderr();
  runtime.block_on(forward_library_logs(std::move(library_receiver), std::move(ui_sender)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to send log message: channel closed\n"
            "Failed to send log message: channel closed\n");
}

// Fails the first emit only.
class FlakyApp : public RecordingApp {
 public:
  // Only the first call fails, and its event is not recorded; every later call goes through to the
  // recording app.
  Result<void> emit_all(std::string_view event, const Json& payload) override {
    if (!m_failed) {
      m_failed = true;
      return fail("window gone");
    }
    return RecordingApp::emit_all(event, payload);
  }

 private:
  bool m_failed = false;
};

TEST(EmitLogMessages, EmitsEveryLineToAllWindowsAndIgnoresFailures) {
  auto [sender, receiver] = ui_log_channel();
  for (const char* line : {"INFO - lost", "INFO - x", "WARN - y"}) {
    ASSERT_EQ(sender.try_send(line), runtime::TrySend::Sent);
  }
  { auto closing = std::move(sender); }
  auto app = std::make_shared<FlakyApp>();
  runtime::Runtime runtime(1);
  runtime.block_on(emit_log_messages(std::move(receiver), app));
  // "INFO - lost" is the line whose emit failed; the relay kept going and emitted the rest.
  EXPECT_EQ(payloads(app->log().events()), (std::vector<std::string>{"INFO - x", "WARN - y"}));
}

TEST(LogBridge, OnlyTheLibrarysRecordsReachStandardOutputAndThePages) {
  auto& logger = InstalledLogger::get();
  auto [ui_sender, ui_receiver] = ui_log_channel();
  auto app = std::make_shared<RecordingApp>();
  // On the shell's runtime, which outlives the test: the installed logger keeps its channel
  // open for the rest of the process, so the relays never end.
  testing::internal::CaptureStdout();
  runtime::shell_runtime().spawn(
      forward_library_logs(logger.take_library_lines(), std::move(ui_sender)));
  runtime::shell_runtime().spawn(emit_log_messages(std::move(ui_receiver), app));

  // Of these six records, the debug and trace ones and the one from another target are left out.
  // The target that only begins with the library's name still passes, and format arguments are
  // filled in before the level prefix is added.
  logging::info("kelvoralib::game", "Game started");
  logging::debug("kelvoralib::game", "not at debug");
  logging::trace("kelvoralib::game", "nor at trace");
  logging::error("wrenfall", "not the application's");
  logging::error("kelvoralibrary", "a longer name {}", 1);
  logging::warn("kelvoralib::game", "warned {} times", 2);

  // The relays run on the shell runtime's threads, so the test waits for three events before
  // reading the captured output.
  ASSERT_TRUE(app->log().wait_for_events(3));
  auto printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(payloads(app->log().events()),
            (std::vector<std::string>{"INFO - Game started", "ERROR - a longer name 1",
                                      "WARN - warned 2 times"}));
  // find() is used instead of equality because other output may also reach standard output while
  // it is captured.
  EXPECT_NE(printed.find("Kelvoralib: INFO - Game started\nKelvoralib: ERROR - a longer name 1\n"
                         "Kelvoralib: WARN - warned 2 times\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("debug"), std::string::npos);
  EXPECT_EQ(printed.find("application"), std::string::npos);
}

}  // namespace
