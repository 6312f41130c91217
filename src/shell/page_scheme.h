#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/embedded_file.h"

namespace shell {

// Pages are served from memory under app://localhost/. The scheme is deliberately not
// registered as local: WebKit then refuses module scripts and blob media from it.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost/";

// The page-set path that a request path names: without the leading "/", percent-decoded,
// "index.html" for the root and for a folder. Empty when the path leaves the page root.
std::string page_path_for_request(std::string_view request_path);

// Main thread: serves `pages` for every app:// request made in `context`.
void register_page_scheme(WebKitWebContext* context, PageSet pages);

}  // namespace shell
