#pragma once

#include <string>
#include <string_view>

// One line per request on standard output: the server's name, the method, the path and the
// status. Never the query, the headers or the body, which may hold a password or a session
// key. Safe to call from the servers' worker threads.
void write_access_line(std::string_view server, std::string_view method, std::string_view path,
                       int status);

// Standard output and standard error, a whole line at a time from any thread.
void print_line(const std::string& line);
void print_error_line(const std::string& line);

// The path as it may be shown: bytes outside printable ASCII become \xNN, so that a request
// cannot forge log lines.
std::string printable_path(std::string_view path);
