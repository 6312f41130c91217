#include <gtest/gtest.h>

#include <string_view>

#include "shell/compositing.h"
#include "shell/gl_renderer.h"
#include "shell/support/shell_fixture.h"
#include "shell/web_window.h"

namespace {

using shell::GlRenderer;

TEST(GlRendererTest, OnlyMesasSoftwareRasterisersCountAsSoftware) {
  struct Case {
    std::string_view name;
    GlRenderer expected;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", GlRenderer::Software},
      {"softpipe", GlRenderer::Software},
      {"swrast", GlRenderer::Software},  // Mesa's driver names
      {"kms_swrast", GlRenderer::Software},
      {"LLVMPIPE (LLVM 19.1.7, 128 bits)", GlRenderer::Software},
      {"iris", GlRenderer::Hardware},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", GlRenderer::Hardware},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", GlRenderer::Hardware},
      {"virgl (AMD Radeon RX 6600)", GlRenderer::Hardware},
      {"", GlRenderer::Unknown},
      {"  ", GlRenderer::Unknown},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(shell::classify_gl_renderer(name), expected) << name;
  }
  EXPECT_EQ(shell::compositing_for(GlRenderer::Software), shell::Compositing::Off);
  EXPECT_EQ(shell::compositing_for(GlRenderer::Hardware), shell::Compositing::Automatic);
  EXPECT_EQ(shell::compositing_for(GlRenderer::Unknown), shell::Compositing::Automatic);
}

using CompositingTest = ShellFixture;

// A virtual display has no GPU: Mesa serves it in software, as on many virtual machines.
TEST_F(CompositingTest, OnASoftwareRendererTheViewDrawsWithoutCompositingAndThePageKnows) {
  ASSERT_EQ(shell::probe_gl_renderer(gdk_display_get_default()), GlRenderer::Software);
  open_page("compositing.html");
  EXPECT_EQ(wait_for_report(), Json::parse(R"({"compositing": "off"})"));
  WebKitSettings* settings = webkit_web_view_get_settings(shell->window("main")->web_view());
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Until the page's first frame, the web view draws a see-through nothing: the window shows
// its background there instead of black, with the frame's rounded corners left
// see-through; then the page itself.
TEST_F(CompositingTest, TheConfiguredBackgroundShowsUntilThePagesFirstFrame) {
  auto config = config_for("slow_first_frame.html");
  config.windows.front().background = shell::WindowBackground{0x0c0d16, 8};
  open(config);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(shell->window("main")->gtk_window()));
  ASSERT_NE(surface, nullptr);
  // The colour of the window's pixel at (x, y), 0xRRGGBB.
  auto pixel = [&](int x, int y) {
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(surface, x, y, 1, 1);
    if (picture == nullptr) return -1;
    const guchar* at = gdk_pixbuf_get_pixels(picture);
    int colour = (at[0] << 16) | (at[1] << 8) | at[2];
    g_object_unref(picture);
    return colour;
  };

  pump_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(reports.empty()) << "the page drew too soon to see what lies under it";
  EXPECT_EQ(pixel(641, 380), 0x0c0d16);
  EXPECT_EQ(pixel(8, 0), 0x0c0d16);
  EXPECT_EQ(pixel(1281, 758), 0) << "a rounded corner is painted";

  EXPECT_EQ(wait_for_report(), Json::parse(R"({"drawn": true})"));
  EXPECT_TRUE(pump_until([&] { return pixel(641, 380) == 0x204060; }, std::chrono::seconds(10)))
      << "the page does not show: " << pixel(641, 380);
  EXPECT_EQ(pixel(1281, 758), 0x204060);
}

}  // namespace
