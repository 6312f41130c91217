#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_call.h"
#include "shell/compositing.h"
#include "shell/shell_config.h"

namespace shell {

class ShellAppHandle;

// One native window with its web view and the page API's end of the conversation. `label`
// and `emit` may be used from any thread; everything else runs on the GTK main thread,
// and only there are the GTK and WebKit objects touched.
class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(WindowConfig config, std::weak_ptr<ShellAppHandle> app);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  std::string label() const override { return m_config.label; }
  // Queued for the page; delivered once the page is ready (see the page API's comment).
  Result<void> emit(std::string_view event, const Json& payload) override;

  // Main thread: creates the window and its view, shows them, and starts loading the page
  // the way `compositing` answers. It is asked once the window is on its way to the screen:
  // finding out can take a tenth of a second (a GL context is made), which the window's
  // appearance need not wait for; only the page's loading must.
  void open(WebKitWebContext* context, const WindowIcon& icon, bool automation,
            const std::function<Compositing()>& compositing);
  // Main thread: closes the window as the page's close call does.
  void close();
  // Main thread: the window's widgets, null once it has been destroyed.
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const { return m_view; }
  bool is_open() const { return m_window != nullptr; }

  // Any thread: settles page call `id`.
  void settle(std::int64_t id, bool resolved, const Json& value);

 private:
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  // Remembers the time of the last primary press, which a window move must name.
  static gboolean on_view_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_first_map(GtkWidget* widget, GdkEvent* event, gpointer self);
  // Paints the configured background over the web view until the page has drawn.
  static gboolean on_window_draw(GtkWidget* widget, cairo_t* cairo, gpointer self);

  void handle_message(std::string_view text);
  void handle_call(std::int64_t id, std::string name, Json args);
  // Any thread: `script` joins the scripts bound for the page, in the order they are sent.
  // One turn of the main loop delivers all that have gathered, as one evaluation: a command
  // that reports every file of a large installation sends thousands of events a second, and
  // an evaluation for each kept the page from drawing or answering until they were through.
  void send_to_page(std::string script, bool is_event);
  void deliver_outbox();
  void page_ready();
  void run_script(const std::string& script);
  void start_dragging();

  const WindowConfig m_config;
  const std::weak_ptr<ShellAppHandle> m_app;
  std::atomic<bool> m_closed{false};
  bool m_automation = false;

  struct Outgoing {
    std::string script;
    bool is_event;  // held until the page is ready; answers to calls are not
  };
  std::mutex m_outbox_mutex;
  std::vector<Outgoing> m_outbox;  // guarded by m_outbox_mutex
  bool m_delivery_posted = false;  // guarded by m_outbox_mutex

  // Main thread only.
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  WebKitUserContentManager* m_content_manager = nullptr;
  bool m_page_ready = false;
  bool m_page_painted = false;
  std::vector<std::string> m_waiting_events;
  std::uint32_t m_last_press_time = GDK_CURRENT_TIME;
};

}  // namespace shell
