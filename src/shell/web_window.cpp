#include "shell/web_window.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "shell/main_thread.h"
#include "shell/message_dialog.h"
#include "shell/page_api_script.h"
#include "shell/page_protocol.h"
#include "shell/page_scheme.h"
#include "shell/shell_app_handle.h"

namespace shell {

namespace {

// Settles one page call exactly once, from any thread. A responder dropped unused (a
// handler that lost a call) still rejects, so that no page waits forever.
class PageResponder final : public CommandResponder {
 public:
  PageResponder(std::shared_ptr<WebWindow> window, std::int64_t id)
      : m_window(std::move(window)), m_id(id) {}
  ~PageResponder() override {
    if (!m_settled.exchange(true)) {
      m_window->settle(m_id, false, Json("the command ended without an answer"));
    }
  }
  void resolve(Json value) override { settle(true, std::move(value)); }
  void reject(Json value) override { settle(false, std::move(value)); }

 private:
  void settle(bool resolved, Json value) {
    if (m_settled.exchange(true)) return;
    m_window->settle(m_id, resolved, value);
  }

  const std::shared_ptr<WebWindow> m_window;
  const std::int64_t m_id;
  std::atomic<bool> m_settled{false};
};

std::string string_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

WebWindow::WebWindow(WindowConfig config, std::weak_ptr<ShellAppHandle> app)
    : m_config(std::move(config)), m_app(std::move(app)) {}

// May run on any thread (the last holder can be a task); the widgets are gone by then,
// because the window is destroyed on the main thread before the shell lets go of it.
WebWindow::~WebWindow() = default;

Result<void> WebWindow::emit(std::string_view event, const Json& payload) {
  if (m_closed.load()) return fail("the window " + m_config.label + " is closed");
  send_to_page(event_script(event, payload), true);
  return ok();
}

void WebWindow::settle(std::int64_t id, bool resolved, const Json& value) {
  send_to_page(settle_script(id, resolved, value), false);
}

void WebWindow::send_to_page(std::string script, bool is_event) {
  bool post = false;
  {
    std::lock_guard lock(m_outbox_mutex);
    m_outbox.push_back(Outgoing{std::move(script), is_event});
    post = !std::exchange(m_delivery_posted, true);
  }
  if (post) post_to_main_thread([self = shared_from_this()] { self->deliver_outbox(); });
}

GtkWindow* WebWindow::gtk_window() const {
  return m_window != nullptr ? GTK_WINDOW(m_window) : nullptr;
}

void WebWindow::open(WebKitWebContext* context, const WindowIcon& icon, bool automation,
                     const std::function<Compositing()>& choose_compositing) {
  m_automation = automation;
  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(m_window);
  gtk_window_set_title(window, m_config.title.c_str());
  gtk_window_set_decorated(window, m_config.decorations);
  gtk_window_set_default_size(window, m_config.width, m_config.height);
  gtk_window_set_resizable(window, m_config.resizable);
  if (m_config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (!icon.rgba.empty()) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.size,
                                                  icon.size, icon.size * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  if (m_config.transparent) {
    // See-through parts need a compositing manager: without one they show black whatever
    // the visual, and the visual with alpha held the window's first appearance back by
    // about 70 ms (measured under Xvfb). It is asked for only where a compositor runs.
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual != nullptr && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(m_window, visual);
    }
    gtk_widget_set_app_paintable(m_window, TRUE);
    // Before the page's first frame the web view draws a see-through nothing; without this
    // the window would show black for as long as the web process takes to start and paint
    // (seconds on a busy machine). Drawn over the view, since the view replaces what lies
    // under it.
    if (m_config.background) {
      g_signal_connect_after(m_window, "draw", G_CALLBACK(on_window_draw), this);
    }
  }

  m_content_manager = webkit_user_content_manager_new();
  g_signal_connect(m_content_manager, "script-message-received::launcher",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(m_content_manager,
                                                              kMessageHandlerName);
  WebKitUserScript* api =
      webkit_user_script_new(kPageApiScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m_content_manager, api);
  webkit_user_script_unref(api);

  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", m_content_manager,
                                        "is-controlled-by-automation", automation, nullptr));
  if (m_config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_view, &clear);
  }
  if (!m_config.resizable) {
    // A window that cannot be resized takes its child's requested size.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), m_config.width, m_config.height);
  }
  g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(m_view, "event", G_CALLBACK(on_view_event), this);
  g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

  if (m_config.visible) {
    // Focus is asked for once the window is on screen: on X11 the request waits for the
    // display server, and made here it would hold back the window's first painted frame.
    if (m_config.focused) g_signal_connect(m_window, "map-event", G_CALLBACK(on_first_map), this);
    gtk_widget_show_all(m_window);
    // The request to map it goes out now, not when the main loop next runs.
    gdk_display_flush(gtk_widget_get_display(m_window));
  } else {
    gtk_widget_show(GTK_WIDGET(m_view));
  }

  // How the page draws is settled before it loads.
  if (choose_compositing() == Compositing::Off) {
    WebKitUserScript* mark =
        webkit_user_script_new(kNoCompositingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content_manager, mark);
    webkit_user_script_unref(mark);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(m_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  std::string uri = std::string(kPageOrigin) + m_config.page;
  webkit_web_view_load_uri(m_view, uri.c_str());
}

void WebWindow::close() {
  if (m_window != nullptr) gtk_window_close(GTK_WINDOW(m_window));
}

gboolean WebWindow::on_first_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), data);
  gtk_window_present(GTK_WINDOW(widget));
  return FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->m_closed = true;
  g_signal_handlers_disconnect_by_data(self->m_content_manager, self);
  g_object_unref(self->m_content_manager);
  self->m_content_manager = nullptr;
  self->m_view = nullptr;
  self->m_window = nullptr;
  self->m_waiting_events.clear();
  // With its last window gone the program has nothing left to show.
  if (auto app = self->m_app.lock()) app->window_closed();
}

gboolean WebWindow::on_window_draw(GtkWidget* widget, cairo_t* cairo, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (self->m_page_painted) return FALSE;
  const WindowBackground& background = *self->m_config.background;
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  const double radius = std::min({background.corner_radius, width / 2, height / 2});
  cairo_new_sub_path(cairo);
  cairo_arc(cairo, width - radius, radius, radius, -G_PI / 2, 0);
  cairo_arc(cairo, width - radius, height - radius, radius, 0, G_PI / 2);
  cairo_arc(cairo, radius, height - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cairo, radius, radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cairo);
  cairo_set_source_rgb(cairo, ((background.rgb >> 16) & 0xFF) / 255.0,
                       ((background.rgb >> 8) & 0xFF) / 255.0, (background.rgb & 0xFF) / 255.0);
  cairo_fill(cairo);
  return FALSE;
}

void WebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  static_cast<WebWindow*>(data)->handle_message(text);
  g_free(text);
}

void WebWindow::handle_message(std::string_view text) {
  auto message = parse_page_message(text);
  if (std::holds_alternative<PageReady>(message)) {
    page_ready();
  } else if (std::holds_alternative<PagePainted>(message)) {
    if (!m_page_painted && m_window != nullptr) gtk_widget_queue_draw(m_window);
    m_page_painted = true;
  } else if (auto* call = std::get_if<PageCall>(&message)) {
    handle_call(call->id, std::move(call->name), std::move(call->args));
  }
}

void WebWindow::handle_call(std::int64_t id, std::string name, Json args) {
  auto responder = std::make_shared<PageResponder>(shared_from_this(), id);
  if (name == kMinimizeCall) {
    gtk_window_iconify(GTK_WINDOW(m_window));
    responder->resolve(nullptr);
  } else if (name == kCloseCall) {
    responder->resolve(nullptr);
    close();
  } else if (name == kStartDraggingCall) {
    start_dragging();
    responder->resolve(nullptr);
  } else if (name == kMessageCall) {
    MessageDialogRequest request{string_member(args, "text"), string_member(args, "title"),
                                 string_member(args, "kind")};
    if (request.title.empty()) request.title = m_config.title;
    show_message_dialog(GTK_WINDOW(m_window), request,
                        [responder](bool confirmed) { responder->resolve(confirmed); });
  } else if (auto app = m_app.lock()) {
    app->dispatch(
        CommandCall{std::move(name), std::move(args), shared_from_this(), app, responder});
  }
}

namespace {

// Each script on its own, as a separate evaluation would run it: one that throws does not
// keep the others from running.
void append_guarded(std::string& joined, const std::string& script) {
  joined += "try{";
  joined += script;
  joined += "}catch(e){}\n";
}

}  // namespace

void WebWindow::deliver_outbox() {
  std::vector<Outgoing> outbox;
  {
    std::lock_guard lock(m_outbox_mutex);
    outbox.swap(m_outbox);
    m_delivery_posted = false;
  }
  if (m_view == nullptr) return;
  std::string joined;
  for (auto& outgoing : outbox) {
    if (outgoing.is_event && !m_page_ready) {
      m_waiting_events.push_back(std::move(outgoing.script));
    } else {
      append_guarded(joined, outgoing.script);
    }
  }
  if (!joined.empty()) run_script(joined);
}

void WebWindow::page_ready() {
  m_page_ready = true;
  auto waiting = std::move(m_waiting_events);
  m_waiting_events.clear();
  std::string joined;
  for (const auto& script : waiting) append_guarded(joined, script);
  if (!joined.empty()) run_script(joined);
}

void WebWindow::run_script(const std::string& script) {
  if (m_view == nullptr) return;
  webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners yet: hold events until its API reports ready.
  if (event == WEBKIT_LOAD_STARTED) static_cast<WebWindow*>(data)->m_page_ready = false;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (self->m_automation || type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // The window shows the compiled-in pages only: a file dropped onto it, or a link, must
  // not replace them with something from the disk or the network.
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      (std::string_view(uri).starts_with(kPageOrigin) ||
       std::string_view(uri).starts_with("about:"))) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean WebWindow::on_view_event(GtkWidget*, GdkEvent* any, gpointer data) {
  if (any->type == GDK_BUTTON_PRESS && any->button.button == GDK_BUTTON_PRIMARY) {
    static_cast<WebWindow*>(data)->m_last_press_time = any->button.time;
  }
  return FALSE;
}

void WebWindow::start_dragging() {
  GdkWindow* surface = gtk_widget_get_window(m_window);
  if (surface == nullptr) return;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(m_window)));
  // The page asks after the press has travelled to it and back; if the button was released
  // meanwhile, a move started now would follow the pointer with no button held.
  GdkModifierType buttons{};
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
  if ((buttons & GDK_BUTTON1_MASK) == 0) return;
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(m_window), GDK_BUTTON_PRIMARY, x, y, m_last_press_time);
}

}  // namespace shell
