// The sign-in form as the launcher encodes it. The input's NUL bytes cut it into names and
// values, taken in pairs. The encoding must hold only the serializer's characters and decode,
// as a form reader decodes it, to exactly the fields given.
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "runtime/form_urlencoded.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

bool is_kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

int upper_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One encoded component back to its bytes; the encoder writes only kept characters, "+"
// and "%" with two upper-case hexadecimal digits, so anything else fails the property.
std::string decode_component(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      fuzz::require(i + 2 < text.size(), "a cut-off percent escape");
      int high = upper_hex_value(text[i + 1]), low = upper_hex_value(text[i + 2]);
      fuzz::require(high >= 0 && low >= 0, "a percent escape without two upper-case digits");
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      fuzz::require(is_kept(text[i]), "a character that the serializer must escape");
      out += text[i];
    }
  }
  return out;
}

Fields decode_form(std::string_view text) {
  Fields fields;
  if (text.empty()) return fields;
  for (std::string_view pair : fuzz::split(text, '&')) {
    auto equals = pair.find('=');
    fuzz::require(equals != std::string_view::npos, "a field without its \"=\"");
    fields.emplace_back(decode_component(pair.substr(0, equals)),
                        decode_component(pair.substr(equals + 1)));
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> pieces = fuzz::split(fuzz::as_text(data, size), '\0');
  Fields fields;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    fields.emplace_back(std::string(pieces[i]), std::string(pieces[i + 1]));
  }
  for (std::string_view piece : pieces) {
    fuzz::require(decode_component(http::form_urlencode(piece)) == piece,
                  "a value changed through the encoding");
  }
  fuzz::require(decode_form(http::form_urlencoded(fields)) == fields,
                "the fields changed through the encoding");
  return 0;
}
