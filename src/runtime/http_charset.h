#pragma once

#include <string>
#include <string_view>

namespace http {

// The character set that a Content-Type value names ("text/html; charset=Shift_JIS" gives
// "shift_jis"), lower-cased and unquoted; empty when it names none.
std::string charset_of(std::string_view content_type);

// A response body as UTF-8 text: decoded from the character set that `content_type` names,
// UTF-8 when it names none or one this platform does not know, every undecodable sequence
// replaced by U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

// `bytes` read as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace http
