/*
 * Keeps every log line in memory and counts the checks of a whole run. HostLog::get installs a
 * Recorder as the global logger the first time it is called. The Recorder prints each record, then
 * appends it under a mutex. A mark is a position in that list, so the lines of one launch can be
 * sliced out later. Checks counts passes and failures under the name of the current part, prints
 * each failure with its detail, and gives the exit status in finish.
 */
#include "host_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace host {

namespace {

class Recorder : public logging::Logger {
 public:
  explicit Recorder(HostLog* log) : m_log(log) {}
  // Accepts every target, so which records arrive depends only on the Info maximum set in get.
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void log(const logging::Record& record) override {
    LogLine line{record.level, std::string(record.target), record.message()};
    std::printf("[%s %s] %s\n", std::string(logging::level_name(line.level)).c_str(),
                line.target.c_str(), line.message.c_str());
    std::fflush(stdout);
    m_log->record(std::move(line));
  }
  void flush() override {}

 private:
  HostLog* m_log;
};

}  // namespace

HostLog& HostLog::get() {
  // Runs once; the log is never deleted, so it outlives the logger that points at it.
  static HostLog* instance = [] {
    auto* log = new HostLog();
    // Aborts if a logger is already installed, since the checks would otherwise see no lines.
    if (!logging::set_logger(std::make_unique<Recorder>(log))) std::abort();
    logging::set_max_level(logging::LevelFilter::Info);
    return log;
  }();
  return *instance;
}

std::size_t HostLog::mark() const {
  std::lock_guard lock(m_mutex);
  return m_lines.size();
}

std::vector<LogLine> HostLog::since(std::size_t mark) const {
  std::lock_guard lock(m_mutex);
  // Lines are only ever appended, so a mark taken earlier never exceeds the current size.
  return {m_lines.begin() + static_cast<std::ptrdiff_t>(mark), m_lines.end()};
}

std::vector<std::string> HostLog::library_messages_since(std::size_t mark) const {
  std::vector<std::string> messages;
  for (const auto& line : since(mark)) {
    // Keeps only the library's game target, dropping lines from other targets.
    if (line.target == "kelvoralib::game") messages.push_back(line.message);
  }
  return messages;
}

void HostLog::record(LogLine line) {
  std::lock_guard lock(m_mutex);
  m_lines.push_back(std::move(line));
}

void Checks::begin(std::string_view part) {
  m_part = part;
  std::printf("== %s\n", m_part.c_str());
  std::fflush(stdout);
}

void Checks::expect(bool holds, std::string_view what) {
  holds ? pass() : fail(what, "");
}

void Checks::expect_equal(const std::string& actual, const std::string& expected,
                          std::string_view what) {
  if (actual == expected) return pass();
  fail(what, "expected \"" + expected + "\"\n  got      \"" + actual + "\"");
}

void Checks::expect_equal(std::uint64_t actual, std::uint64_t expected, std::string_view what) {
  if (actual == expected) return pass();
  fail(what, "expected " + std::to_string(expected) + ", got " + std::to_string(actual));
}

void Checks::expect_equal(const std::vector<std::string>& actual,
                          const std::vector<std::string>& expected, std::string_view what) {
  if (actual == expected) return pass();
  fail(what, "expected:\n" + listed(expected) + "  got:\n" + listed(actual));
}

void Checks::expect_contains(const std::string& text, const std::string& part,
                             std::string_view what) {
  if (text.find(part) != std::string::npos) return pass();
  fail(what, "missing \"" + part + "\" in:\n" + text);
}

// Each wanted line is searched for after the previous match. Wanted {"a","a"} therefore needs two
// separate "a" lines, and {"b","a"} fails on lines a, b.
void Checks::expect_in_order(const std::vector<std::string>& lines,
                             const std::vector<std::string>& wanted, std::string_view what) {
  auto at = lines.begin();
  for (const auto& one : wanted) {
    at = std::find(at, lines.end(), one);
    if (at == lines.end()) return fail(what, "missing or out of order: \"" + one + "\"");
    ++at;
  }
  pass();
}

int Checks::finish() {
  std::printf("%d passed, %d failed\n", m_passed, m_failed);
  std::fflush(stdout);
  // A run that made no checks counts as a failure, as does any single failed check.
  return m_failed == 0 && m_passed > 0 ? 0 : 1;
}

void Checks::pass() {
  ++m_passed;
}

void Checks::fail(std::string_view what, const std::string& detail) {
  ++m_failed;
  std::printf("FAILED [%s] %s\n", m_part.c_str(), std::string(what).c_str());
  if (!detail.empty()) std::printf("  %s\n", detail.c_str());
  std::fflush(stdout);
}

Checks& checks() {
  static Checks instance;
  return instance;
}

std::string listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "    " + line + "\n";
  return text;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  // Empty bytes give "-" instead of an empty string; {0x0A,0xFF,0x00} gives "0AFF00".
  return bytes.empty() ? "-" : text;
}

}  // namespace host
