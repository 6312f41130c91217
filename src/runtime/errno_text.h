#pragma once

#include <string>

// The system's description of the error number `error` ("No such file or directory"), the
// text that file errors carry to the pages.
std::string errno_text(int error);
