#pragma once

#include <filesystem>
#include <string>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

// The account backend and the documents, as the launcher's compiled-in configuration
// expects them on its HTTP port. `hash_file_text` is served as it is.
void add_backend_routes(httplib::Server& server, std::string hash_file_text);

// The file server: "/" answers 200 (the launcher's connection check), "/files/<path>" serves
// a file of `root` (canonical), and nothing outside it.
void add_file_server_routes(httplib::Server& server, std::filesystem::path root);

// Access lines, plain-text error bodies, and a 500 instead of a crash when a handler fails.
void add_common_handlers(httplib::Server& server, std::string name);
