#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The regular file that a request path (relative, "/"-separated) names inside `root`, which
// must be canonical. Nothing is found for an absolute path, a "." or ".." component, an
// empty component, a backslash or a NUL, nor for a link that resolves to a place outside
// `root`. An empty or relative `root` (an installation that does not exist) holds nothing.
std::optional<std::filesystem::path> resolve_confined_path(const std::filesystem::path& root,
                                                           std::string_view relative);
