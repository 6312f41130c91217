#include "form_body.h"

#include <cstdint>

namespace {

int hex_value(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_utf8(std::string_view text) {
  size_t index = 0;
  while (index < text.size()) {
    auto lead = static_cast<uint8_t>(text[index]);
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t code_point = 0;
    if (lead < 0x80) {
      ++index;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, code_point = lead & 0x07;
    } else {
      return false;
    }
    if (index + length > text.size()) return false;
    for (size_t offset = 1; offset < length; ++offset) {
      auto next = static_cast<uint8_t>(text[index + offset]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    index += length;
  }
  return true;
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
      int high = index + 2 < text.size() ? hex_value(text[index + 1]) : -1;
      int low = index + 2 < text.size() ? hex_value(text[index + 2]) : -1;
      if (high < 0 || low < 0) return fail("broken percent escape");
      decoded += static_cast<char>(high * 16 + low);
      index += 2;
    }
  }
  if (!is_utf8(decoded)) return fail("text that is not UTF-8");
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
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    auto name = decode_form_component(pair.substr(0, equals));
    if (!name) return fail("malformed form: " + name.error());
    auto value = decode_form_component(equals == std::string_view::npos ? std::string_view()
                                                                        : pair.substr(equals + 1));
    if (!value) return fail("malformed form: " + value.error() + " in field " + *name);
    if (!fields.emplace(std::move(*name), std::move(*value)).second) {
      return fail("malformed form: a field is given twice");
    }
  }
  return fields;
}
