// The one reader of JSON text from outside. It must agree with the JSON library's own
// reader on every text nested at most kMaxJsonDepth deep (same value, same member order:
// first place, last value), refuse what the library refuses, refuse deeper nesting with its
// own description, and read its values written out again as the same values.
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "runtime/json_text.h"

namespace {

// The deepest nesting of arrays and objects, from the parser's events.
class NestingDepth : public nlohmann::json_sax<Json> {
 public:
  std::size_t deepest = 0;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open() {
    deepest = std::max(deepest, ++m_depth);
    return true;
  }
  bool close() {
    --m_depth;
    return true;
  }
  std::size_t m_depth = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto read = parse_json_text(text);

  NestingDepth depth;
  // The library stops at a NUL byte as at the end of the text; no JSON text holds one.
  bool library_reads = Json::sax_parse(text, &depth) && text.find('\0') == std::string_view::npos;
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
