#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace shell {

// One file of a page set compiled into the program, addressed by its path relative to the
// page root ("index.html", "assets/video.mp4", "node_modules/swiper/swiper-bundle.min.js").
struct EmbeddedFile {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;

  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

using PageSet = std::span<const EmbeddedFile>;

// The file stored under `path`, or null.
const EmbeddedFile* find_page_file(PageSet pages, std::string_view path);

}  // namespace shell
