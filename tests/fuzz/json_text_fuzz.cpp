// The one reader of JSON text from outside. It must agree with the JSON library's own
// reader on every text nested at most kMaxJsonDepth deep (same value, same member order:
// first place, last value), refuse what the library refuses, refuse deeper nesting with its
// own description, and read its values written out again as the same values.
#include <string>

#include "fuzz_support.h"
#include "runtime/json_text.h"
#include "support/json_event_recorders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto read = parse_json_text(text);

  test::LibraryEventRecorder depth;
  // The library stops at a NUL byte as at the end of the text; no JSON text holds one.
  bool library_reads =
      nlohmann::json::sax_parse(text, &depth) && text.find('\0') == std::string_view::npos;
  if (!library_reads) {
    fuzz::require(!read, "a text the JSON library refuses was read");
    fuzz::require(!read.error().empty(), "a refusal without a reason");
    return 0;
  }
  if (depth.deepest > static_cast<std::size_t>(kMaxJsonDepth)) {
    fuzz::require(!read, "nesting past the limit was read");
    fuzz::require(read.error().ends_with("arrays and objects nested more than 128 deep"),
                  "nesting past the limit refused with another reason: " + read.error());
    return 0;
  }
  if (!read) fuzz::property_failed("a text the JSON library reads was refused: " + read.error());

  Json expected = Json::parse(text);
  fuzz::require(*read == expected, "the value differs from the JSON library's");
  auto again = parse_json_text(read->dump());
  fuzz::require(again && *again == *read, "a value written out reads back as another");
  return 0;
}
