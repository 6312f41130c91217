/*
 * Resolves a request path to a regular file under a root in two stages. The relative text is
 * checked first. Then root plus path is made canonical and compared component by component with
 * the root, which catches links that lead out. Any failure gives no path.
 */
#include "confined_path.h"

#include <algorithm>

namespace {

namespace fs = std::filesystem;

bool is_plain_relative(std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos ||
      relative.find('\\') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  while (true) {
    size_t end = relative.find('/', start);
    std::string_view component =
        relative.substr(start, end == std::string_view::npos ? relative.npos : end - start);
    // Splitting on '/' gives an empty component for a leading, trailing or doubled slash, as in
    // "/a", "a/" or "a//b", and each of these is refused.
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool lies_under(const fs::path& root, const fs::path& candidate) {
  auto [root_end, candidate_position] =
      std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  // True only when every root component matches and the candidate has more components, so the root
  // itself does not count as lying under it.
  return root_end == root.end() && candidate_position != candidate.end();
}

}  // namespace

std::optional<fs::path> resolve_confined_path(const fs::path& root, std::string_view relative) {
  if (!root.is_absolute() || !is_plain_relative(relative)) return std::nullopt;
  std::error_code error;
  fs::path resolved = fs::canonical(root / fs::path(relative), error);
  if (error || !lies_under(root, resolved) || !fs::is_regular_file(resolved, error)) {
    return std::nullopt;
  }
  return resolved;
}
