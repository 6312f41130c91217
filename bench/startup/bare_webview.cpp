// The yardstick for the launcher's start-up: a bare WebKitGTK window of the same size showing
// the same compiled-in page set, with nothing else (no page API, no start-up wiring, no
// icon, no transparency).
//
//   bare_webview [--no-compositing] [page URI]
//
// --no-compositing sets the view's hardware-acceleration policy to NEVER: the drawing mode
// the launcher picks where the only OpenGL renderer is a software one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "launcher_pages.h"
#include "shell/mime_type.h"
#include "shell/page_scheme.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = shell::page_path_for_request(webkit_uri_scheme_request_get_path(request));
  const shell::EmbeddedFile* file = shell::find_page_file(launcher_pages(), path);
  if (file == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->data, static_cast<gssize>(file->size), nullptr);
  std::string type(shell::mime_type_for(file->path));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->size), type.c_str());
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool compositing = true;
  if (argc > 1 && std::string(argv[1]) == "--no-compositing") {
    compositing = false;
    --argc;
    ++argv;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 1282, 759);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (!compositing) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Another page may be named to see what the engine alone costs.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           argc > 1 ? argv[1] : "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
