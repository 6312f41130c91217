#pragma once

#include <string_view>

namespace shell {

// The Content-Type of a page file, chosen by its extension (case-insensitive). Module
// scripts refuse to run without a JavaScript type, so unknown files get a neutral type.
std::string_view mime_type_for(std::string_view path);

}  // namespace shell
