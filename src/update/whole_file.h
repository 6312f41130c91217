#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.h"

// Writes `content` to a new file beside `target` and renames it over `target`, so that a
// reader sees the old file or the new one, never a half-written one, and two overlapping
// writers never mix their bytes. On failure `target` is left as it was and the temporary
// file is removed. Errors carry the file system's text.
Result<void> replace_file_contents(const std::filesystem::path& target, std::string_view content);

// The whole content of the file at `path`, or the file system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);
