#pragma once

#include <string_view>

typedef struct _GdkDisplay GdkDisplay;

namespace shell {

// What draws OpenGL on a display. The web view composites its layers with OpenGL; done by
// a software renderer (Mesa's llvmpipe, softpipe or swrast: what a virtual display and
// many virtual machines offer) that costs several cores for as long as a video plays.
enum class GlRenderer { Hardware, Software, Unknown };

// Asks EGL on `display` which renderer serves it. Mesa names its driver without a context
// being made (cheap: the driver is loaded but nothing is drawn); other EGL implementations
// are asked for GL_RENDERER through a context made current for a moment. Unknown when EGL
// cannot answer on this display.
GlRenderer probe_gl_renderer(GdkDisplay* display);

// Sorts a Mesa driver name (EGL_MESA_query_driver) or a GL_RENDERER string.
GlRenderer classify_gl_renderer(std::string_view name);

}  // namespace shell
