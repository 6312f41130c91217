#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "runtime/channel.h"
#include "runtime/log.h"

// The library component's records become log lines: "INFO - Game started". Nothing else of a
// record is kept (no time stamp, no target).
using LogLine = std::string;

inline constexpr std::size_t kLogChannelCapacity = 100;

// The channel from the process logger to the relay that prints and forwards the lines.
std::pair<runtime::Sender<LogLine>, runtime::Receiver<LogLine>> library_log_channel();

// The process logger: passes records whose target begins with "kelvoralib" at ERROR, WARN
// and INFO, and never makes the logging thread wait; a line that finds its channel full
// or closed is dropped.
class LibraryLogger final : public logging::Logger {
 public:
  explicit LibraryLogger(runtime::Sender<LogLine> sender) : m_sender(std::move(sender)) {}

  bool enabled(logging::Level level, std::string_view target) const override;
  void log(const logging::Record& record) override;
  void flush() override {}

 private:
  runtime::Sender<LogLine> m_sender;
};

// "ERROR - message", "WARN - message" or "INFO - message".
LogLine format_log_line(const logging::Record& record);
