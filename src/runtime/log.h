#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "runtime/result.h"

// The logging facade: records with a level and a target, a global maximum level, and one
// installed logger that decides what becomes output. Nothing is formatted for a record
// that the maximum level or the logger turns away.
namespace logging {

enum class Level { Error = 1, Warn, Info, Debug, Trace };
enum class LevelFilter { Off = 0, Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;
  fmt::string_view format;
  fmt::format_args args;

  void format_message_to(fmt::memory_buffer& out) const;
  std::string message() const;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() = 0;
};

// Installs the process's logger; succeeds once per process.
Result<void> set_logger(std::unique_ptr<Logger> logger);
void set_max_level(LevelFilter filter);
LevelFilter max_level();

void dispatch(const Record& record);

inline bool level_passes(Level level) {
  return static_cast<int>(level) <= static_cast<int>(max_level());
}

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format,
         Args&&... args) {
  if (!level_passes(level)) return;
  auto store = fmt::make_format_args(args...);
  dispatch(Record{level, target, format, store});
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace logging
