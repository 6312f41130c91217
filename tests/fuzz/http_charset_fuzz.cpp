// Response bodies decoded to text: the input is a Content-Type value, a line feed, then the
// body. Whatever the character set, the text must be valid UTF-8, and a body that already
// is valid UTF-8 must come through the UTF-8 reading unchanged.
#include <cctype>
#include <string>

#include "fuzz_support.h"
#include "runtime/http_charset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  auto line_end = input.find('\n');
  std::string_view content_type = input.substr(0, line_end);
  std::string_view body = line_end == std::string_view::npos ? "" : input.substr(line_end + 1);

  std::string charset = http::charset_of(content_type);
  for (char c : charset) {
    fuzz::require(!std::isupper(static_cast<unsigned char>(c)), "a charset label not lower-cased");
  }
  std::string lossy = http::utf8_lossy(body);
  fuzz::require(fuzz::is_valid_utf8(lossy), "the lossy UTF-8 reading is not UTF-8");
  if (fuzz::is_valid_utf8(body)) fuzz::require(lossy == body, "valid UTF-8 was changed");

  std::string text = http::decode_body_text(body, content_type);
  fuzz::require(fuzz::is_valid_utf8(text), "the body decoded as " + charset + " is not UTF-8");
  return 0;
}
