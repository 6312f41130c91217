/*
 * Opens a folder chooser without blocking and reports the choice through a channel. A heap
 * PickerCall carries the chooser and the reply sender from open_folder_picker to on_response,
 * which sends any accepted folder and then frees both.
 */
#include "shell/folder_picker.h"

#include <gtk/gtk.h>

namespace shell {

namespace {

// Heap-owned from open_folder_picker until on_response deletes it.
struct PickerCall {
  GtkFileChooserNative* chooser;
  runtime::Sender<std::string> reply;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* call = static_cast<PickerCall*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    // The filename can be null even on accept, and then nothing is sent.
    if (gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(call->chooser))) {
      // The display name is a new string that must be freed separately from the raw filename.
      gchar* text = g_filename_display_name(filename);
      // The caller may be gone; then the path is simply not wanted any more.
      (void)call->reply.try_send(text);
      g_free(text);
      g_free(filename);
    }
  }
  // Releases the reference taken by gtk_file_chooser_native_new. Deleting the call drops the reply
  // sender, which ends the channel.
  g_object_unref(call->chooser);
  delete call;
}

}  // namespace

void open_folder_picker(const std::string& title, const std::string& start_folder,
                        runtime::Sender<std::string> reply) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  // Not modal, and with no parent passed, the launcher window stays usable while the chooser is
  // open.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder.c_str());
  auto* call = new PickerCall{chooser, std::move(reply)};
  // The call is handed over as user data and comes back to on_response, which frees it.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace shell
