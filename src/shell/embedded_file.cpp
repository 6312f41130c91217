#include "shell/embedded_file.h"

namespace shell {

const EmbeddedFile* find_page_file(PageSet pages, std::string_view path) {
  // A page set holds a few dozen files; a linear scan costs less than building an index.
  for (const auto& file : pages) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace shell
