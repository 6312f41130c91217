#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// A relative path from the service may only name a place inside the game folder. Refused:
// an absolute or rooted path, a drive ("C:..."), a ".." component (with "/" and "\" both
// taken as separators, as on Windows) and an embedded NUL, which the system would cut the
// path at. The accepted path is joined below `folder` with "/" as the separator.
std::optional<std::filesystem::path> confine_to_folder(const std::filesystem::path& folder,
                                                       std::string_view relative);

bool stays_inside_folder(std::string_view relative);
