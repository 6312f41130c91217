/*
 * Decodes form-encoded text. parse_form_body splits on '&' and '=', and decode_form_component
 * turns each name and value into bytes, then requires the result to be UTF-8. The first problem
 * fails the whole form with a message, which the routes send back as a 400 reason.
 */
#include "form_body.h"

#include <cstdint>

#include "runtime/utf8.h"

namespace {

int hex_value(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> decode_form_component(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t index = 0; index < text.size(); ++index) {
    char character = text[index];
    if (character == '+') {
      decoded += ' ';
    } else if (character != '%') {
      decoded += character;
    } else {
      // An escape needs two characters after the '%'. "%4" or a trailing "%" reads -1 and fails,
      // as does a non-hex digit such as "%G1".
      int high = index + 2 < text.size() ? hex_value(text[index + 1]) : -1;
      int low = index + 2 < text.size() ? hex_value(text[index + 2]) : -1;
      if (high < 0 || low < 0) return fail("broken percent escape");
      // Decoding goes byte by byte, so a multi-byte character arrives as several escapes and only
      // the UTF-8 check after the loop judges it.
      decoded += static_cast<char>(high * 16 + low);
      index += 2;
    }
  }
  if (!is_valid_utf8(decoded)) return fail("text that is not UTF-8");
  return decoded;
}

Result<FormFields> parse_form_body(std::string_view body) {
  FormFields fields;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view pair = body.substr(start, end - start);
    start = end + 1;
    // Empty pairs, from "a=1&&b=2" or a trailing '&', are skipped. A pair with no '=' gives its
    // name an empty value.
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    auto name = decode_form_component(pair.substr(0, equals));
    if (!name) return fail("malformed form: " + name.error());
    auto value = decode_form_component(equals == std::string_view::npos ? std::string_view()
                                                                        : pair.substr(equals + 1));
    if (!value) return fail("malformed form: " + value.error() + " in field " + *name);
    // emplace never overwrites, which is how a repeated name is detected.
    if (!fields.emplace(std::move(*name), std::move(*value)).second) {
      return fail("malformed form: a field is given twice");
    }
  }
  return fields;
}
