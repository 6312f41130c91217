#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "runtime/result.h"

// Replaces the contents of `path` without ever leaving it half-written: the text goes to a
// new file beside the target, is flushed to disk and renamed over it, so a reader sees the
// old contents or the new ones, never a mix. A link is followed and the file's permissions
// are kept. On failure the old file is untouched and the error carries the system's text.
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view content);
// The same for a text in pieces, written one after another.
Result<void> replace_file_contents(const std::filesystem::path& path,
                                   const std::vector<std::string_view>& pieces);
