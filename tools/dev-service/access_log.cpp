/*
 * Serializes console output for all the servers' threads. Every line, to standard output or
 * standard error, is written, ended and flushed under one shared mutex, so lines from concurrent
 * requests never interleave. Methods and paths pass through printable_path before they reach the
 * access log.
 */
#include "access_log.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_line(FILE* stream, const std::string& line) {
  std::lock_guard lock(output_mutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

std::string printable_path(std::string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (char character : path) {
    auto byte = static_cast<unsigned char>(character);
    // Keeps visible ASCII except the backslash. A newline becomes \x0A and a backslash becomes
    // \x5C, so an escape typed into a path cannot pass for one made here.
    if (byte >= 0x21 && byte < 0x7F && byte != '\\') {
      shown += character;
    } else {
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0x0F];
    }
  }
  return shown;
}

void write_access_line(std::string_view server, std::string_view method, std::string_view path,
                       int status) {
  write_line(stdout, std::string(server) + " " + printable_path(method) + " " +
                         printable_path(path) + " " + std::to_string(status));
}

void print_line(const std::string& line) {
  write_line(stdout, line);
}

void print_error_line(const std::string& line) {
  write_line(stderr, line);
}
