#pragma once

#include "shell/gl_renderer.h"

namespace shell {

// How the web view draws its pages.
enum class Compositing {
  // WebKit's own way: the page in layers, composited with OpenGL. Cheap on a GPU.
  Automatic,
  // One layer painted by the CPU. A playing video then repaints the whole view once a
  // frame (about one core), still far less than compositing it in software; backdrop
  // filters are not drawn. Pages see it as `data-compositing="off"` on their root element.
  Off,
};

// Off where the only OpenGL renderer is a software one; WebKit decides everywhere else,
// including where no renderer could be asked.
constexpr Compositing compositing_for(GlRenderer renderer) {
  return renderer == GlRenderer::Software ? Compositing::Off : Compositing::Automatic;
}

}  // namespace shell
