#include "shell/message_dialog.h"

namespace shell {

namespace {

using Done = runtime::UniqueFunction<void(bool)>;

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  (*done)(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_done(gpointer data, GClosure*) {
  delete static_cast<Done*>(data);
}

}  // namespace

void show_message_dialog(GtkWindow* parent, const MessageDialogRequest& request,
                         runtime::UniqueFunction<void(bool)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(request.kind), GTK_BUTTONS_OK, "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  // Exactly one response per dialog: OK, or the delete/Escape response; the handler is
  // disconnected when the dialog is destroyed, which frees `done`.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)),
                        free_done, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace shell
