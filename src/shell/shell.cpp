/*
 * Builds and runs the GTK/WebKit shell. ShellBuilder::build initialises GTK and creates one web
 * context with persistent or ephemeral storage and the page scheme. It then opens every configured
 * window against that context, wires automation to the first window and runs the setup step.
 * Shell::run blocks in gtk_main until the app handle reports every window closed. The destructor
 * clears that callback before destroying the remaining windows and releasing the context.
 */
#include "shell/shell.h"

#include <webkit2/webkit2.h>

#include <optional>

#include "shell/compositing.h"
#include "shell/gl_renderer.h"
#include "shell/page_scheme.h"
#include "shell/shell_app_handle.h"
#include "shell/web_window.h"

namespace shell {

namespace {

WebKitWebContext* create_web_context(const ShellConfig& config) {
  WebKitWebsiteDataManager* data = nullptr;
  if (config.automation) {
    // Automation runs get storage that keeps nothing on disk, so they share no sign-in with
    // ordinary starts.
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    // Local storage (the pages' sign-in) lasts across starts, kept in the user's folders
    // under the application identifier.
    gchar* data_folder =
        g_build_filename(g_get_user_data_dir(), config.identifier.c_str(), nullptr);
    gchar* cache_folder =
        g_build_filename(g_get_user_cache_dir(), config.identifier.c_str(), nullptr);
    data = webkit_website_data_manager_new("base-data-directory", data_folder,
                                           "base-cache-directory", cache_folder, nullptr);
    g_free(data_folder);
    g_free(cache_folder);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager, so ours is dropped.
  g_object_unref(data);
  register_page_scheme(context, config.pages);
  return context;
}

WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the launcher's own window instead of opening a browser tab.
  g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), view);
}

}  // namespace

Shell::Shell(std::shared_ptr<ShellAppHandle> app, WebKitWebContext* context)
    : m_app(std::move(app)), m_context(context) {}

Shell::~Shell() {
  // Cleared first so that windows closed from here on no longer reach gtk_main_quit.
  m_app->on_all_windows_closed(nullptr);
  for (const auto& window : m_app->windows()) {
    if (GtkWindow* gtk = window->gtk_window()) gtk_widget_destroy(GTK_WIDGET(gtk));
  }
  g_object_unref(m_context);
}

int Shell::run() {
  // With no window open, the quit callback would never fire and gtk_main would block forever, so
  // return at once.
  if (all_windows_closed()) return 0;
  // Set only now, so windows closed during build or setup do not call gtk_main_quit before
  // gtk_main is running.
  m_app->on_all_windows_closed([] { gtk_main_quit(); });
  gtk_main();
  return 0;
}

bool Shell::all_windows_closed() const {
  for (const auto& window : m_app->windows()) {
    if (window->is_open()) return false;
  }
  return true;
}

std::shared_ptr<AppHandle> Shell::handle() const {
  return m_app;
}

std::shared_ptr<WebWindow> Shell::window(std::string_view label) const {
  for (const auto& window : m_app->windows()) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

ShellBuilder& ShellBuilder::setup(SetupStep step) {
  m_setup = std::move(step);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
  m_invoke_handler = std::move(handler);
  return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(const ShellConfig& config) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open the display (is DISPLAY set?)");
  }
  // Asked once, when the first window is on its way to the screen (see WebWindow::open).
  std::optional<Compositing> compositing;
  // Memoised: the renderer is probed on the first call only, and later windows reuse that answer.
  // The lambda captures the optional by reference, so it must not be called after build returns.
  auto choose_compositing = [&compositing] {
    if (!compositing) compositing = compositing_for(probe_gl_renderer(gdk_display_get_default()));
    return *compositing;
  };
  auto app = std::make_shared<ShellAppHandle>(m_invoke_handler);
  WebKitWebContext* context = create_web_context(config);
  auto shell = std::make_unique<Shell>(app, context);
  if (config.automation) webkit_web_context_set_automation_allowed(context, TRUE);
  for (const auto& window_config : config.windows) {
    auto window = std::make_shared<WebWindow>(window_config, app);
    app->add_window(window);
    window->open(context, config.icon, config.automation, choose_compositing);
  }
  if (config.automation) {
    auto windows = app->windows();
    if (!windows.empty()) {
      // Only the first window is offered to automation sessions; with no windows, no handler is
      // connected.
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                       windows.front()->web_view());
    }
  }
  if (m_setup) {
    // A failed setup step abandons the built shell, and destroying it destroys its windows.
    if (auto done = m_setup(app); !done) return fail(done.error());
  }
  return shell;
}

}  // namespace shell
