#include "shell/gl_renderer.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace shell {

namespace {

// The EGL display of the same windowing system connection that GTK uses, so that the
// answer is about the device the web view will draw with.
EGLDisplay egl_display_for(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display),
                                    nullptr);
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_KHR,
                                    gdk_wayland_display_get_wl_display(display), nullptr);
  }
#endif
  (void)display;
  return EGL_NO_DISPLAY;
}

std::string renderer_through_context(EGLDisplay display) {
  if (!epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") ||
      !epoxy_has_egl_extension(display, "EGL_KHR_no_config_context") ||
      !eglBindAPI(EGL_OPENGL_ES_API)) {
    return {};
  }
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return {};
  std::string renderer;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
      renderer = name;
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  return renderer;
}

}  // namespace

GlRenderer classify_gl_renderer(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find_first_not_of(" \t") == std::string::npos) return GlRenderer::Unknown;
  // Mesa's software rasterisers under the names its drivers and renderers go by
  // ("swrast" and "kms_swrast" are the drivers that run llvmpipe or softpipe).
  constexpr std::array<std::string_view, 3> software{"llvmpipe", "softpipe", "swrast"};
  for (std::string_view marker : software) {
    if (lower.find(marker) != std::string::npos) return GlRenderer::Software;
  }
  return GlRenderer::Hardware;
}

GlRenderer probe_gl_renderer(GdkDisplay* display) {
  if (!epoxy_has_egl() || !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) {
    return GlRenderer::Unknown;
  }
  EGLDisplay egl = egl_display_for(display);
  if (egl == EGL_NO_DISPLAY) return GlRenderer::Unknown;
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(egl, &major, &minor)) return GlRenderer::Unknown;
  std::string name;
  if (epoxy_has_egl_extension(egl, "EGL_MESA_query_driver")) {
    // Looked up directly: libepoxy's own entry point checks for the extension on the
    // current display, and there is none yet.
    if (auto driver_name = reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(
            eglGetProcAddress("eglGetDisplayDriverName"))) {
      if (const char* driver = driver_name(egl)) name = driver;
    }
  }
  if (name.empty()) name = renderer_through_context(egl);
  // The web view initialises the display again when it composites.
  eglTerminate(egl);
  return classify_gl_renderer(name);
}

}  // namespace shell
