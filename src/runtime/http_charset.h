#pragma once

#include <string>
#include <string_view>

#include "runtime/utf8.h"

namespace http {

// The character set that a Content-Type value names ("text/html; charset=Shift_JIS" gives
// "shift_jis"), lower-cased and unquoted; empty when it names none.
std::string charset_of(std::string_view content_type);

// A response body as valid UTF-8 text, whatever the label and the bytes: decoded from the
// character set that `content_type` names, UTF-8 when it names none or one this platform
// does not know, every undecodable sequence replaced by U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

using ::utf8_lossy;

}  // namespace http
