/*
 * Filters the library's log records, formats each into a short line and pushes it without blocking
 * into a bounded channel whose receiver relays it.
 */
#include "kelvoralib/library_logger.h"

namespace {
constexpr std::string_view kLibraryTargetPrefix = "kelvoralib";
}

std::pair<runtime::Sender<LogLine>, runtime::Receiver<LogLine>> library_log_channel() {
  return runtime::channel<LogLine>(kLogChannelCapacity);
}

bool LibraryLogger::enabled(logging::Level level, std::string_view target) const {
  // Both tests must pass: a prefix match, so "kelvoralib::game" passes, and a level no less severe
  // than INFO.
  return level <= logging::Level::Info && target.starts_with(kLibraryTargetPrefix);
}

void LibraryLogger::log(const logging::Record& record) {
  if (!enabled(record.level, record.target)) return;
  // Full or closed: the line is dropped; logging never waits.
  (void)m_sender.try_send(format_log_line(record));
}

LogLine format_log_line(const logging::Record& record) {
  fmt::memory_buffer buffer;
  auto name = logging::level_name(record.level);
  buffer.append(name.data(), name.data() + name.size());
  constexpr std::string_view separator = " - ";
  buffer.append(separator.data(), separator.data() + separator.size());
  record.format_message_to(buffer);
  return LogLine(buffer.data(), buffer.size());
}
