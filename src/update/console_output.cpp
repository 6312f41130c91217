/*
 * Prints each line as a single write and flushes it at once, and turns numbers that are not finite
 * into null for event payloads.
 */
#include "update/console_output.h"

#include <cmath>
#include <string>

void print_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

Json finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}
