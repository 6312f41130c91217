#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// One value as the application/x-www-form-urlencoded serializer writes it, over its UTF-8
// bytes: ASCII letters, digits, "*", "-", "." and "_" stay, a space becomes "+", every other
// byte becomes "%" and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view value);

// Name/value pairs joined as "name=value&name=value", both sides encoded as above.
std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace http
