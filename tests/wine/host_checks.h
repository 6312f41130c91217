#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.h"

// What the test host records and compares. No test framework is built for Windows here, so
// the host counts its own checks and prints each failure with what it saw.
namespace host {

struct LogLine {
  logging::Level level;
  std::string target;
  std::string message;
};

// The process's logger: keeps every record at the launcher's maximum level Info and echoes
// it to standard output, so that a failure can be read next to the log it came from.
class HostLog {
 public:
  static HostLog& get();

  std::size_t mark() const;
  std::vector<LogLine> since(std::size_t mark) const;
  // The library's messages (target "kelvoralib::game") since `mark`.
  std::vector<std::string> library_messages_since(std::size_t mark) const;

  void record(LogLine line);

 private:
  mutable std::mutex m_mutex;
  std::vector<LogLine> m_lines;
};

class Checks {
 public:
  // Names the part of the run that the following checks belong to.
  void begin(std::string_view part);

  void expect(bool holds, std::string_view what);
  void expect_equal(const std::string& actual, const std::string& expected, std::string_view what);
  void expect_equal(std::uint64_t actual, std::uint64_t expected, std::string_view what);
  void expect_equal(const std::vector<std::string>& actual,
                    const std::vector<std::string>& expected, std::string_view what);
  void expect_contains(const std::string& text, const std::string& part, std::string_view what);
  // `wanted` occurs in `lines` in this order, other lines between them allowed.
  void expect_in_order(const std::vector<std::string>& lines,
                       const std::vector<std::string>& wanted, std::string_view what);

  // Prints the closing count; the process's exit code.
  int finish();

 private:
  void pass();
  void fail(std::string_view what, const std::string& detail);

  std::string m_part;
  int m_passed = 0;
  int m_failed = 0;
};

Checks& checks();

// Lists one per line, for a failure's detail.
std::string listed(const std::vector<std::string>& lines);

// Every byte as two upper-case hexadecimal digits; "-" for none, as the client writes it.
std::string hex(const std::vector<std::uint8_t>& bytes);

}  // namespace host
