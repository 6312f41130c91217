/*
 * Tests LibraryLogger: it passes records whose target starts with kelvoralib, matched
 * case-sensitively, at Info or a more severe level. Each record is formatted as the level name, a
 * dash and the message, and pushed onto a channel that holds 100 lines. When that channel is full
 * or closed, lines are dropped without waiting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvoralib/library_logger.h"

namespace {

using logging::Level;

template <class... Args>
void log_to(LibraryLogger& logger, Level level, std::string_view target,
            fmt::format_string<Args...> format, Args&&... args) {
  // The argument store refers to args, so it is built here, where they are still alive for the
  // call to log.
  auto store = fmt::make_format_args(args...);
  logger.log(logging::Record{level, target, format, store});
}

TEST(LibraryLogger, PassesTheLibrarysTargetsAtErrorWarnAndInfo) {
  auto [sender, receiver] = library_log_channel();
  LibraryLogger logger(std::move(sender));
  struct Case {
    Level level;
    const char* target;
    bool passes;
  };
  const std::vector<Case> cases = {
      {Level::Error, "kelvoralib::game", true},
      {Level::Warn, "kelvoralib::game", true},
      {Level::Info, "kelvoralib::game", true},
      {Level::Debug, "kelvoralib::game", false},
      {Level::Trace, "kelvoralib::game", false},
      {Level::Info, "kelvoralib", true},
      {Level::Info, "kelvoralibrary", true},
      {Level::Error, "wrenfall", false},
      {Level::Info, "Kelvoralib::game", false},
      {Level::Info, "kelvora", false},
      {Level::Info, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logger.enabled(c.level, c.target), c.passes) << c.target;
    // Each line is taken off right away, so try_recv shows whether this record alone got through.
    log_to(logger, c.level, c.target, "message");
    EXPECT_EQ(receiver.try_recv().has_value(), c.passes) << c.target;
  }
}

TEST(LibraryLogger, FormatsTheLevelAndTheMessageOnly) {
  auto [sender, receiver] = library_log_channel();
  LibraryLogger logger(std::move(sender));
  log_to(logger, Level::Info, "kelvoralib::game", "Game started");
  log_to(logger, Level::Warn, "kelvoralib::game", "pid {} code {}", 42, -1);
  log_to(logger, Level::Error, "kelvoralib::game", "two\nlines");
  EXPECT_EQ(receiver.try_recv(), "INFO - Game started");
  EXPECT_EQ(receiver.try_recv(), "WARN - pid 42 code -1");
  EXPECT_EQ(receiver.try_recv(), "ERROR - two\nlines");
}

TEST(LibraryLogger, DropsLinesWhenTheChannelIsFullOrClosedWithoutWaiting) {
  auto [sender, receiver] = library_log_channel();
  LibraryLogger logger(std::move(sender));
  // 150 lines meet a channel that holds 100: the first 100 are kept in order and the last 50 are
  // dropped.
  for (int i = 0; i < 150; ++i) log_to(logger, Level::Info, "kelvoralib::game", "line {}", i);
  EXPECT_EQ(receiver.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(receiver.try_recv(), fmt::format("INFO - line {}", i));

  { auto closing = std::move(receiver); }
  log_to(logger, Level::Info, "kelvoralib::game", "into a closed channel");  // returns at once
}

}  // namespace
