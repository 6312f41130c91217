#pragma once

#include <string_view>

namespace http {

// The registered reason phrase of a status code ("Not Found"); empty for a code without one.
std::string_view standard_reason_phrase(int status);

}  // namespace http
