/*
 * Checks the logging facade: only the first set_logger call installs a logger, and the global
 * maximum level filters records before they reach it. RecordingLogger takes every level and copies
 * each record's level, target and formatted message into a vector the caller owns.
 */
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Captured {
  logging::Level level;
  std::string target, message;
};

class RecordingLogger : public logging::Logger {
 public:
  explicit RecordingLogger(std::vector<Captured>* out) : m_out(out) {}
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void log(const logging::Record& r) override {
    m_out->push_back({r.level, std::string(r.target), r.message()});
  }
  void flush() override {}

 private:
  std::vector<Captured>* m_out;
};

TEST(LogFacade, OneLoggerAndTheMaximumLevelDecide) {
  // The installed logger keeps this pointer and cannot be replaced, so the vector is static to
  // outlive the test.
  static std::vector<Captured> seen;
  ASSERT_TRUE(logging::set_logger(std::make_unique<RecordingLogger>(&seen)));
  EXPECT_FALSE(logging::set_logger(std::make_unique<RecordingLogger>(&seen)));

  logging::set_max_level(logging::LevelFilter::Info);
  logging::info("t", "a {} {}", 1, "b");
  // At Info the debug record is dropped, and after Off even the error record is, so two records
  // reach the logger.
  logging::debug("t", "dropped {}", 2);
  logging::error("u", "e");
  logging::set_max_level(logging::LevelFilter::Off);
  logging::error("u", "off");

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, "a 1 b");
  EXPECT_EQ(seen[1].target, "u");
  EXPECT_EQ(logging::level_name(seen[1].level), "ERROR");
}

}  // namespace
