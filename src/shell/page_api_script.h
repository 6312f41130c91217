#pragma once

namespace shell {

// The script injected into every page at document start; defines `window.launcher`.
// The API is documented where the script is defined (page_api_script.cpp).
extern const char* const kPageApiScript;

// Injected at document start too when the view draws without compositing: marks the root
// element with data-compositing="off", so that a page can stand in for what is not drawn
// then (backdrop filters).
extern const char* const kNoCompositingScript;

}  // namespace shell
