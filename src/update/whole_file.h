#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.h"

// The whole content of a file, as it was when it was read.
class WholeFile {
 public:
  WholeFile() = default;
  WholeFile(WholeFile&& other) noexcept;
  WholeFile& operator=(WholeFile&& other) noexcept;
  ~WholeFile();

  std::string_view text() const {
    return m_mapped != nullptr ? std::string_view(static_cast<const char*>(m_mapped), m_size)
                               : std::string_view(m_read);
  }

 private:
  friend Result<WholeFile> read_whole_file(const std::filesystem::path& path);

  void* m_mapped = nullptr;
  std::size_t m_size = 0;
  std::string m_read;
};

// The whole content of the file at `path`, or the file system's error text. Only for files
// that are replaced by renaming a new file over them, never changed in place: a regular
// file's content is read where the system keeps it, not copied.
Result<WholeFile> read_whole_file(const std::filesystem::path& path);
