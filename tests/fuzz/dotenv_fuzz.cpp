// The `.env` file, line by line as the loader reads it. A variable that a line gives must
// read back the same from the double-quoted line written for it (and from the single-quoted
// one when its value holds no single quote).
#include <string>

#include "app/dotenv.h"
#include "fuzz_support.h"

namespace {

bool is_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

std::string double_quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + '"';
}

void require_reads_as(const std::string& line, const DotenvVariable& expected) {
  auto read = parse_dotenv_line(line);
  if (!read) fuzz::property_failed("the line written for a variable is refused: " + read.error());
  fuzz::require(read->has_value(), "the line written for a variable reads as no variable");
  fuzz::require((*read)->name == expected.name, "the name changed in the round trip");
  fuzz::require((*read)->value == expected.value, "the value changed in the round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::string_view line : fuzz::split(fuzz::as_text(data, size), '\n')) {
    auto variable = parse_dotenv_line(line);
    if (!variable) {
      fuzz::require(!variable.error().empty(), "a refusal without a reason");
      continue;
    }
    if (!*variable) continue;
    const DotenvVariable& read = **variable;
    fuzz::require(!read.name.empty(), "a variable without a name");
    for (char c : read.name) fuzz::require(is_name_character(c), "a name outside the key set");
    require_reads_as(read.name + "=" + double_quoted(read.value), read);
    if (read.value.find('\'') == std::string::npos && read.value.find('\n') == std::string::npos) {
      require_reads_as("export " + read.name + "='" + read.value + "'", read);
    }
  }
  return 0;
}
