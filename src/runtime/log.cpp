/*
 * Keeps the process's one logger and its maximum level in atomics shared by every thread.
 * `set_logger` installs a logger once and gives up ownership so it is never deleted,
 * `level_passes` in the header checks the level, and `dispatch` hands a record to the installed
 * logger. Formatting happens only when a logger calls `message` or `format_message_to`.
 */
#include "runtime/log.h"

#include <atomic>

namespace logging {

namespace {
std::atomic<Logger*> g_logger{nullptr};
// Starts at Off, so no record passes `level_passes` until `set_max_level` raises it.
std::atomic<int> g_max_level{static_cast<int>(LevelFilter::Off)};
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  // A value outside the enumerators falls out of the switch and is named TRACE.
  return "TRACE";
}

void Record::format_message_to(fmt::memory_buffer& out) const {
  fmt::vformat_to(std::back_inserter(out), format, args);
}

std::string Record::message() const { return fmt::vformat(format, args); }

Result<void> set_logger(std::unique_ptr<Logger> logger) {
  Logger* expected = nullptr;
  // The installed logger lives until the process exits, like the records' callers.
  if (!g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
    // The exchange succeeds only while no logger is set; on a second call the `unique_ptr` still
    // owns its logger and deletes it on return.
    return fail("attempted to set a logger after the logging system was already initialized");
  }
  logger.release();
  return ok();
}

void set_max_level(LevelFilter filter) {
  g_max_level.store(static_cast<int>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() {
  return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed));
}

void dispatch(const Record& record) {
  // Acquire pairs with the exchange's release, so a fully built logger is seen; with none
  // installed the record is dropped.
  if (auto* logger = g_logger.load(std::memory_order_acquire)) logger->log(record);
}

}  // namespace logging
