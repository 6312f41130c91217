#pragma once

#include <string>
#include <string_view>

#include "runtime/result.h"

namespace http {

// Reads `text` as an absolute http or https address the way a browser's URL parser does
// before a request: surrounding blanks and embedded tabs and line breaks are dropped, "\" in
// the path reads as "/", the characters that a path, query or fragment may not hold are
// percent-encoded (their UTF-8 bytes, upper-case hexadecimal; a "%" already there is kept),
// the scheme and an ASCII host are lower-cased, "." and ".." segments are resolved and a
// default port is dropped. Fails with the reason alone ("relative URL without a base").
Result<std::string> normalize_url(std::string_view text);

}  // namespace http
