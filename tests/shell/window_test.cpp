#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/select_game_folder.h"
#include "runtime/task_runtime.h"
#include "shell/main_thread.h"
#include "shell/support/shell_fixture.h"
#include "shell/support/virtual_display.h"
#include "shell/web_window.h"
#include "shell/window_icon.h"

namespace {

using WindowTest = ShellFixture;

// Asks the page of window.html to take an action.
void tell_page(shell::Shell& shell, const char* action) {
  ASSERT_TRUE(shell.handle()->emit_all("do", Json(action)));
}

// The window's outer position on the screen, as the X server has it.
std::pair<int, int> window_position(GtkWindow* window) {
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
  return {x, y};
}

TEST_F(WindowTest, MainWindowIsBuiltAsConfiguredAndClosingItEndsTheLoop) {
  auto config = config_for("window.html");
  config.icon = shell::launcher_window_icon();
  open(config);
  ASSERT_TRUE(wait_for_report()["ready"].get<bool>());
  GtkWindow* window = shell->window("main")->gtk_window();
  ASSERT_NE(window, nullptr);

  EXPECT_STREQ(gtk_window_get_title(window), "Kelvora Launcher");
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  GtkAllocation size;
  gtk_widget_get_allocation(GTK_WIDGET(window), &size);
  EXPECT_EQ(size.width, 1282);
  EXPECT_EQ(size.height, 759);
  auto [x, y] = window_position(window);
  EXPECT_EQ(x, (1920 - 1282) / 2);
  EXPECT_NEAR(y, (1080 - 759) / 2, 1);
  // See-through where a compositing manager can show it; the test display has none.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(window)) == gdk_screen_get_rgba_visual(screen),
            gdk_screen_is_composited(screen) == TRUE);
  GdkPixbuf* icon = gtk_window_get_icon(window);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(shell->window("main")->web_view()));

  // Minimising answers even without a window manager to act on it.
  tell_page(*shell, "minimize");
  tell_page(*shell, "ping");
  bool ponged = false;
  handlers["pong"] = [&](CommandCall call) {
    ponged = true;
    call.responder->resolve(nullptr);
  };
  ASSERT_TRUE(pump_until([&] { return ponged; }));

  tell_page(*shell, "close");
  ASSERT_TRUE(pump_until([&] { return shell->all_windows_closed(); }));
  EXPECT_EQ(shell->run(), 0);
  EXPECT_FALSE(shell->handle()->get_window("main")->emit("do", Json("ping")));
}

TEST_F(WindowTest, MessageBoxAnswersTrueForOkAndFalseWhenClosedOtherwise) {
  open_page("window.html");
  wait_for_report();
  tell_page(*shell, "message");
  auto is_message_box = [](GtkWindow* window) { return GTK_IS_MESSAGE_DIALOG(window); };

  GtkWindow* first = wait_for_toplevel(is_message_box);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(gtk_window_get_title(first), "Settings");
  GtkMessageType type{};
  g_object_get(first, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
  gchar* text = nullptr;
  g_object_get(first, "text", &text, nullptr);
  EXPECT_STREQ(text, "The game folder was saved.");
  g_free(text);
  gtk_dialog_response(GTK_DIALOG(first), GTK_RESPONSE_OK);

  GtkWindow* second = wait_for_toplevel(
      [&](GtkWindow* window) { return is_message_box(window) && window != first; });
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(gtk_window_get_title(second), "Kelvora Launcher");  // no title given
  gtk_window_close(second);                                        // as Escape does

  EXPECT_EQ(wait_for_report(), Json::parse(R"({"confirmed": true, "closed": false})"));
}

TEST_F(WindowTest, DragRegionMovesTheWindowOnlyFromItsOwnArea) {
  open_page("window.html");
  wait_for_report();
  GtkWindow* window = shell->window("main")->gtk_window();
  pump_for(std::chrono::milliseconds(300));
  auto [start_x, start_y] = window_position(window);
  int x = start_x;
  int y = start_y;

  // Pressed on the region's own area, dragged by (150, 100).
  auto drag = [&](int from_x, int from_y) {
    // xdotool runs beside the main loop, which must go on handling the pointer's events.
    std::optional<Result<std::string>> moved;
    std::atomic<bool> finished{false};
    std::thread pointer([&, command = "xdotool mousemove " + std::to_string(x + from_x) + " " +
                                      std::to_string(y + from_y) +
                                      " mousedown 1 sleep 0.3 mousemove_relative 50 30 sleep 0.1 "
                                      "mousemove_relative 100 70 sleep 0.3 mouseup 1"] {
      moved = test_display::run_command(command);
      finished = true;
    });
    pump_until([&] { return finished.load(); });
    pointer.join();
    ASSERT_TRUE(*moved) << moved->error();
    pump_for(std::chrono::milliseconds(300));
  };
  drag(400, 30);
  // The window manager moves the window when it gets to it, later on a busy machine.
  const auto moved_to = std::make_pair(start_x + 150, start_y + 100);
  pump_until([&] { return window_position(window) == moved_to; });
  auto after_region = window_position(window);
  EXPECT_EQ(after_region, moved_to);

  // Pressed on a control inside the region: the window stays.
  x = after_region.first;
  y = after_region.second;
  drag(40, 25);
  EXPECT_EQ(window_position(window), after_region);

  // Pressed below the region: the window stays.
  drag(400, 300);
  EXPECT_EQ(window_position(window), after_region);
}

// Picks `folder` in the open folder chooser titled for the game folder.
GtkWindow* wait_for_folder_chooser(GtkWindow* other = nullptr) {
  return ShellFixture::wait_for_toplevel([other](GtkWindow* window) {
    return GTK_IS_FILE_CHOOSER(window) && window != other &&
           std::string(gtk_window_get_title(window)) == "Select Kelvora Game Folder";
  });
}

// Runs select_game_folder as the dispatcher does, on the shell's task runtime.
struct FolderCall {
  std::optional<Result<std::string>> answer;
};
std::shared_ptr<FolderCall> start_select_game_folder(std::shared_ptr<AppHandle> app) {
  auto call = std::make_shared<FolderCall>();
  runtime::shell_runtime().spawn(
      [](std::shared_ptr<AppHandle> app, std::shared_ptr<FolderCall> call) -> runtime::Task<void> {
        auto answer = co_await select_game_folder(std::move(app));
        shell::post_to_main_thread(
            [call, answer = std::move(answer)]() mutable { call->answer = std::move(answer); });
      }(std::move(app), call));
  return call;
}

TEST_F(WindowTest, FolderPickerAnswersEachCallWithItsOwnDialogWhileTheWindowStaysUsable) {
  auto base =
      std::filesystem::temp_directory_path() / ("wrenfall-folders-" + std::to_string(getpid()));
  auto chosen = base / "Spiel Ordner ü";
  std::filesystem::create_directories(chosen);
  open_page("window.html");
  wait_for_report();

  auto first = start_select_game_folder(shell->handle());
  GtkWindow* first_dialog = wait_for_folder_chooser();
  ASSERT_NE(first_dialog, nullptr);
  auto second = start_select_game_folder(shell->handle());
  GtkWindow* second_dialog = wait_for_folder_chooser(first_dialog);
  ASSERT_NE(second_dialog, nullptr);

  EXPECT_FALSE(gtk_window_get_modal(first_dialog));
  EXPECT_EQ(gtk_window_get_transient_for(first_dialog), nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(first_dialog)),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gchar* start = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(first_dialog));
  EXPECT_STREQ(start, "/");
  g_free(start);

  // The page still gets its answers while both dialogs are open.
  bool ponged = false;
  handlers["pong"] = [&](CommandCall call) {
    ponged = true;
    call.responder->resolve(nullptr);
  };
  tell_page(*shell, "ping");
  ASSERT_TRUE(pump_until([&] { return ponged; }));

  // The second dialog picks a folder, the first is cancelled: each call gets its own.
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(second_dialog), chosen.c_str()));
  // The dialog moves to a folder only once it has loaded it, later on a busy machine: what it
  // would answer is awaited, not a fixed time.
  ASSERT_TRUE(pump_until([&] {
    gchar* shown = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(second_dialog));
    bool there = shown != nullptr && chosen.string() == shown;
    g_free(shown);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(second_dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return second->answer.has_value(); }));
  ASSERT_TRUE(*second->answer) << second->answer->error();
  EXPECT_EQ(**second->answer, chosen.string());
  EXPECT_FALSE(first->answer.has_value());

  gtk_dialog_response(GTK_DIALOG(first_dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return first->answer.has_value(); }));
  ASSERT_FALSE(*first->answer);
  EXPECT_EQ(first->answer->error(), "Folder selection cancelled or failed");
  std::filesystem::remove_all(base);
}

}  // namespace
