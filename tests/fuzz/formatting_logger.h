#pragma once

#include <memory>

#include "runtime/log.h"

// The launcher formats every log line it writes; the fuzz targets do the same and drop the
// text, so that what a line prints of the input is exercised too.
namespace fuzz {

class FormattingLogger : public logging::Logger {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void log(const logging::Record& record) override {
    fmt::memory_buffer line;
    record.format_message_to(line);
  }
  void flush() override {}
};

inline void install_formatting_logger() {
  (void)logging::set_logger(std::make_unique<FormattingLogger>());
  logging::set_max_level(logging::LevelFilter::Trace);
}

}  // namespace fuzz
