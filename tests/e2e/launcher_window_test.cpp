#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/support/test_process.h"
#include "e2e/support/webdriver.h"
#include "e2e/support/x11_window.h"
#include "shell/support/virtual_display.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class LauncherWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = test_display::use_private_display();
    ASSERT_TRUE(display) << display.error();
    m_scratch = fs::temp_directory_path() / ("wrenfall-e2e-" + std::to_string(getpid()));
    fs::create_directories(m_scratch);
    // The pages' stored data (local storage) of this run only.
    setenv("XDG_DATA_HOME", (m_scratch / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_scratch / "cache").c_str(), 1);
    // The launcher finds its settings file in its working folder.
    fs::create_directories(m_scratch / "game");
    std::ofstream(m_scratch / "kelvora_config.ini")
        << "[game]\npath=" << (m_scratch / "game").string() << "\nlang=EUR\n";
  }
  void TearDown() override { fs::remove_all(m_scratch); }

  fs::path m_scratch;
};

// Where the pages put their close button, as the test build shows the same pages.
Json close_button_rect(const fs::path& scratch) {
  auto driver = WebDriver::start(scratch);
  EXPECT_TRUE(driver) << driver.error();
  if (!driver) return nullptr;
  auto session = (*driver)->new_session(automation_launcher());
  EXPECT_TRUE(session) << session.error();
  if (!session) return nullptr;

  auto surface = (*driver)->execute("return Object.keys(window.launcher).sort()");
  EXPECT_TRUE(surface) << surface.error();
  if (surface) EXPECT_EQ(*surface, Json::parse(R"(["invoke", "listen", "message", "window"])"));
  auto unknown = (*driver)->execute_async(
      "const done = arguments[arguments.length - 1];"
      "launcher.invoke('no_such_command').then(done, (error) => done({rejected: error}));");
  EXPECT_TRUE(unknown) << unknown.error();
  if (unknown)
    EXPECT_EQ(*unknown, Json::parse(R"({"rejected": "command no_such_command not found"})"));

  auto button = (*driver)->find_element("#app-close");
  EXPECT_TRUE(button) << button.error();
  if (!button) return nullptr;
  auto rect = (*driver)->element_rect(*button);
  EXPECT_TRUE(rect) << rect.error();
  return rect ? *rect : Json();
}

TEST_F(LauncherWindowTest, OpensItsFramelessWindowAndEndsWithCodeZeroWhenThePageClosesIt) {
  Json close_rect = close_button_rect(m_scratch);
  ASSERT_TRUE(close_rect.is_object());

  auto launcher =
      TestProcess::start({shipped_launcher().string()}, m_scratch, m_scratch / "launcher.log");
  ASSERT_TRUE(launcher) << launcher.error();
  auto window = wait_for_window((*launcher)->pid(), "Kelvora Launcher", std::chrono::seconds(30));
  ASSERT_TRUE(window) << window.error() << (*launcher)->output();

  auto geometry = window_geometry(*window);
  ASSERT_TRUE(geometry) << geometry.error() << (*launcher)->output();
  EXPECT_EQ(geometry->width, 1282);
  EXPECT_EQ(geometry->height, 759);
  // Centred on the 1920 x 1080 display.
  EXPECT_EQ(geometry->x, (1920 - 1282) / 2);
  EXPECT_NEAR(geometry->y, (1080 - 759) / 2, 1);

  auto properties = window_properties(*window);
  ASSERT_TRUE(properties) << properties.error() << (*launcher)->output();
  // No frame: the Motif hints ask for no decorations.
  EXPECT_THAT(*properties, HasSubstr("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0"));
  // Not resizable: the smallest and largest sizes are the window's size.
  EXPECT_THAT(*properties, HasSubstr("program specified minimum size: 1282 by 759"));
  EXPECT_THAT(*properties, HasSubstr("program specified maximum size: 1282 by 759"));
  auto icon = test_display::run_command("xprop -id " + *window +
                                        " -notype -len 16 -f _NET_WM_ICON 32c _NET_WM_ICON");
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_THAT(*icon, HasSubstr("_NET_WM_ICON = 256, 256"));

  // Keep a picture of the window once the first page shows (a blank window compresses to a
  // few kilobytes).
  fs::path artifacts = fs::path(WRENFALL_BUILD_DIR) / "artifacts";
  fs::create_directories(artifacts);
  fs::path shot = artifacts / "launcher-window.png";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto taken = test_display::run_command("import -window " + *window + " " + shot.string());
    ASSERT_TRUE(taken) << taken.error();
  } while (fs::file_size(shot) < 20'000 && std::chrono::steady_clock::now() < deadline);
  EXPECT_GT(fs::file_size(shot), 20'000u) << "the window shows no page";

  // The page's own close button closes the window, which ends the program. While the first
  // page is on its way the navigation overlay covers the whole window and takes the click, as
  // it would a player's; the shipped program shows nothing of that from outside, so the
  // button is clicked again until the program has ended.
  int x = static_cast<int>(close_rect["x"].get<double>() + close_rect["width"].get<double>() / 2);
  int y = static_cast<int>(close_rect["y"].get<double>() + close_rect["height"].get<double>() / 2);
  std::optional<int> exit_code;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exit_code && std::chrono::steady_clock::now() < give_up) {
    auto clicked =
        test_display::run_command("xdotool mousemove --window " + *window + " " +
                                  std::to_string(x) + " " + std::to_string(y) + " click 1");
    ASSERT_TRUE(clicked || (*launcher)->wait_for_exit(std::chrono::seconds(0))) << clicked.error();
    exit_code = (*launcher)->wait_for_exit(std::chrono::seconds(2));
  }
  ASSERT_TRUE(exit_code.has_value()) << "the launcher still runs after its window was closed";
  EXPECT_EQ(*exit_code, 0) << (*launcher)->output();
  EXPECT_THAT((*launcher)->output(),
              HasSubstr("Setting up the launcher...\nLauncher setup complete.\n"));
}

TEST_F(LauncherWindowTest, WithoutADisplayItEndsAtOnceWithTheShellsErrorOnStandardError) {
  std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  auto launcher =
      TestProcess::start({shipped_launcher().string()}, m_scratch, m_scratch / "launcher.log");
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(launcher) << launcher.error();

  auto exit_code = (*launcher)->wait_for_exit(std::chrono::seconds(20));
  ASSERT_TRUE(exit_code.has_value());
  EXPECT_NE(*exit_code, 0);
  EXPECT_THAT((*launcher)->output(),
              HasSubstr("Failed to run the application: cannot open the display"));
  EXPECT_THAT((*launcher)->output(), ::testing::Not(HasSubstr("Launcher setup complete.")));
}

}  // namespace
