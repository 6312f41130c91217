#pragma once

namespace shell {

// The script injected into every page at document start; defines `window.launcher`.
// The API is documented where the script is defined (page_api_script.cpp).
extern const char* const kPageApiScript;

}  // namespace shell
