#pragma once

#include <filesystem>
#include <string>

#include "runtime/result.h"

// The whole content of the file at `path`, or the file system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);
