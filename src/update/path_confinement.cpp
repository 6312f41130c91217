/*
 * Checks relative paths from the service with `stays_inside_folder`, and joins an accepted one
 * below the folder in `confine_to_folder`. An empty path gives the folder itself.
 */
#include "update/path_confinement.h"

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool stays_inside_folder(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return false;
  if (!relative.empty() && is_separator(relative.front())) return false;
  if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':') return false;
  std::size_t start = 0;
  // Using `<=` also visits the empty component after a trailing separator. For example, "a/../b"
  // splits into "a", "..", "b" and is refused, while "a/..b" is accepted.
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    if (relative.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::filesystem::path> confine_to_folder(const std::filesystem::path& folder,
                                                       std::string_view relative) {
  if (!stays_inside_folder(relative)) return std::nullopt;
  if (relative.empty()) return folder;
  return folder / std::filesystem::path(relative);
}
