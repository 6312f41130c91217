#pragma once

#include <string>
#include <string_view>

#include "runtime/result.h"

namespace http {

// The host of an http or https address in the form that goes on the wire, as a browser's
// URL parser reads it: percent-decoded, then a name that is not ASCII turned into its
// ASCII (punycode) form, then lower-cased. An address in brackets is left to libcurl.
// Fails with "Bad hostname" for bytes that are not UTF-8, for a character that a host may
// not hold (control characters, blanks, "#%/:<>?@[\]^|") and for a name without an ASCII
// form.
Result<std::string> ascii_host(std::string_view host);

}  // namespace http
