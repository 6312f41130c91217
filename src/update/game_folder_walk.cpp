#include "update/game_folder_walk.h"

#include <dirent.h>

#include <cerrno>
#include <utility>

namespace {

// The standard iterator ends the whole walk when it cannot open a folder. Trying the folder
// first lets the walk report it and step over it instead.
std::error_code open_error(const std::filesystem::path& folder) {
  DIR* handle = ::opendir(folder.c_str());
  if (handle == nullptr) return std::error_code(errno, std::system_category());
  ::closedir(handle);
  return {};
}

// The entry's own type, from the folder listing where it gave one: asking the file system
// about every entry again costs a path walk each, most of the walk's time.
std::filesystem::file_type own_type_of(const std::filesystem::directory_entry& entry) {
  using std::filesystem::file_type;
  std::error_code error;
  if (entry.is_symlink(error)) return file_type::symlink;
  if (!error) {
    if (entry.is_directory(error) && !error) return file_type::directory;
    if (entry.is_regular_file(error) && !error) return file_type::regular;
  }
  auto type = entry.symlink_status(error).type();
  return error ? file_type::unknown : type;
}

}  // namespace

GameFolderWalk::GameFolderWalk(std::filesystem::path folder) : m_folder(std::move(folder)) {}

Error GameFolderWalk::walk_error(const std::filesystem::path& path, const std::error_code& error) {
  return fail("IO error for operation on " + path.string() + ": " + error.message());
}

std::optional<GameFolderWalk::Item> GameFolderWalk::next() {
  if (m_pending_error) {
    auto error = std::move(*m_pending_error);
    m_pending_error.reset();
    return Item(std::move(error));
  }
  const std::filesystem::recursive_directory_iterator end;
  std::error_code error;
  if (!m_started) {
    m_started = true;
    m_iterator = std::filesystem::recursive_directory_iterator(m_folder, error);
    if (error) {
      m_iterator = end;
      return Item(walk_error(m_folder, error));
    }
  } else {
    if (m_iterator == end) return std::nullopt;
    auto current = m_iterator->path();
    m_iterator.increment(error);
    if (error) {
      m_iterator = end;
      return Item(walk_error(current, error));
    }
  }
  if (m_iterator == end) return std::nullopt;

  const auto& entry = *m_iterator;
  auto own_type = own_type_of(entry);
  if (own_type == std::filesystem::file_type::directory) {
    if (auto cannot_open = open_error(entry.path())) {
      m_iterator.disable_recursion_pending();
      m_pending_error = walk_error(entry.path(), cannot_open);
    }
  }
  return Item(Entry{entry.path(), own_type});
}
