#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "runtime/result.h"

// A recursive walk of the game folder: symbolic links below it are not followed (the folder
// itself is, when it is a link), no depth limit, each folder before its contents, entries
// in the order the file system gives them. A folder that cannot be read is reported as one
// error item and the walk goes on with its siblings.
class GameFolderWalk {
 public:
  struct Entry {
    std::filesystem::path path;
    // The entry's own type, links not followed.
    std::filesystem::file_type own_type;
  };
  using Item = std::variant<Entry, Error>;

  explicit GameFolderWalk(std::filesystem::path folder);

  // The next item, or nothing at the end of the walk.
  std::optional<Item> next();

 private:
  static Error walk_error(const std::filesystem::path& path, const std::error_code& error);

  std::filesystem::path m_folder;
  std::filesystem::recursive_directory_iterator m_iterator;
  bool m_started = false;
  std::optional<Error> m_pending_error;
};
