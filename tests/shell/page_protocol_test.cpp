/*
 * Tests the pieces between page and shell that need no display: reading a page's message into a
 * call, a notice or an unreadable message; the script text that settles a call or emits an event;
 * mapping request paths to files of the page set and extensions to content types; the compiled-in
 * page set; and the window icon. Each is checked with plain inputs against exact outputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/embedded_file.h"
#include "shell/mime_type.h"
#include "shell/page_protocol.h"
#include "shell/page_scheme.h"
#include "shell/window_icon.h"
#include "shell_test_pages.h"

namespace {

using shell::PageCall;
using shell::PageReady;

TEST(PageProtocolTest, ReadsCallsAndTheNoticesAndSkipsWhatCannotBeAnswered) {
  // A call needs an integer id; its name and args are copied out as given.
  auto call = std::get<PageCall>(
      shell::parse_page_message(R"({"id": 7, "name": "login", "args": {"a": 1}})"));
  EXPECT_EQ(call.id, 7);
  EXPECT_EQ(call.name, "login");
  EXPECT_EQ(call.args, Json::parse(R"({"a": 1})"));

  // No args: an empty object; args of any other type are passed on as they are.
  EXPECT_EQ(std::get<PageCall>(shell::parse_page_message(R"({"id": 1, "name": "x"})")).args,
            Json::object());
  EXPECT_EQ(
      std::get<PageCall>(shell::parse_page_message(R"({"id": 1, "name": "x", "args": 5})")).args,
      Json(5));
  // A call without a usable name still gets an answer (the dispatcher rejects it).
  EXPECT_EQ(std::get<PageCall>(shell::parse_page_message(R"({"id": 2, "name": 3})")).name, "");

  EXPECT_TRUE(
      std::holds_alternative<PageReady>(shell::parse_page_message(R"({"name": "shell|ready"})")));
  EXPECT_TRUE(std::holds_alternative<shell::PagePainted>(
      shell::parse_page_message(R"({"name": "shell|painted"})")));
  // Unreadable: empty or non-JSON text, a non-object, no id, a string id or a fractional id.
  for (const char* unreadable : {"", "not json", "[1]", R"({"name": "x"})",
                                 R"({"id": "1", "name": "x"})", R"({"id": 1.5, "name": "x"})"}) {
    EXPECT_TRUE(
        std::holds_alternative<shell::UnreadableMessage>(shell::parse_page_message(unreadable)))
        << unreadable;
  }
}

TEST(PageProtocolTest, HostileMessagesAreReadInOnePassOrNotAtAll) {
  const std::string call = R"({"id":9,"name":"x","args":)";
  // Nested past the limit: unreadable, however deep.
  for (std::size_t depth : {128u, 100000u}) {
    std::string text = call + std::string(depth, '[') + std::string(depth, ']') + "}";
    EXPECT_TRUE(std::holds_alternative<shell::UnreadableMessage>(shell::parse_page_message(text)))
        << depth;
  }
  auto at_limit = std::get<PageCall>(
      shell::parse_page_message(call + std::string(127, '[') + std::string(127, ']') + "}"));
  EXPECT_EQ(at_limit.args.dump(), std::string(127, '[') + std::string(127, ']'));

  // A million members, one of them twice: the first place keeps the last value.
  std::string members = call + "{";
  // The duplicate m0 at the end adds no member: the size stays 1000000 and m0 holds -1.
  for (int i = 0; i < 1000000; ++i)
    members += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  members += "\"m0\":-1}}";
  auto wide = std::get<PageCall>(shell::parse_page_message(members));
  ASSERT_EQ(wide.args.size(), 1000000u);
  EXPECT_EQ(wide.args.begin().key(), "m0");
  EXPECT_EQ(wide.args.begin().value(), -1);
  EXPECT_EQ(wide.args["m999999"], 999999);
}

TEST(PageProtocolTest, ScriptsCarryValuesAsJsonEvenWhenTextIsNotUtf8) {
  // The value is dumped as JSON into a call of the page's settle function with the id and the
  // outcome flag; quotes inside strings come out escaped.
  EXPECT_EQ(shell::settle_script(3, true, Json{{"ok", "ü"}}),
            R"(window.__launcherSettle(3, true, {"ok":"ü"});)");
  EXPECT_EQ(shell::settle_script(4, false, Json("no \"way\"")),
            R"(window.__launcherSettle(4, false, "no \"way\"");)");
  // The invalid byte after the dash is replaced in the output, so the script text stays valid.
  EXPECT_EQ(shell::event_script("log_message", Json("INFO - \xff")),
            "window.__launcherEmit(\"log_message\", \"INFO - \xEF\xBF\xBD\");");
  EXPECT_EQ(shell::event_script("game_ended", nullptr),
            R"(window.__launcherEmit("game_ended", null);)");
}

// Expected: the leading slash is dropped, an empty path or one ending in a slash gets index.html,
// percent escapes are decoded including multi-byte ones, and any path climbing above the root
// yields an empty path even when its dots are escaped, so decoding comes before that check.
TEST(PageSchemeTest, RequestPathsNameFilesOfThePageSet) {
  struct Case {
    const char* request;
    const char* path;
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/video.mp4", "assets/video.mp4"},
      {"/vendor/", "vendor/index.html"},
      {"/nested/with%20space.txt", "nested/with space.txt"},
      {"/%C3%BC.txt", "ü.txt"},
      {"/../secret", ""},
      {"/a/../../secret", ""},
      {"/a/%2E%2E/%2E%2E/secret", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::page_path_for_request(c.request), c.path) << c.request;
}

TEST(PageSchemeTest, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension is matched without regard to case and only the last one counts; text types carry
  // a UTF-8 charset, and a missing or unknown extension gives application/octet-stream.
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"vendor/swiper/swiper-bundle.min.css", "text/css; charset=utf-8"},
      {"translations.json", "application/json"},
      {"assets/close.svg", "image/svg+xml"},
      {"assets/LOGO.PNG", "image/png"},
      {"assets/video.mp4", "video/mp4"},
      {"vendor/fonts/inter-latin-400-normal.woff2", "font/woff2"},
      {"README", "application/octet-stream"},
      {"archive.tar.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::mime_type_for(c.path), c.type) << c.path;
}

TEST(PageSetTest, EveryFileIsCompiledInWithItsBytesUnderItsRelativePath) {
  auto pages = shell_test_pages();
  // find_page_file returns a pointer into the set, or null for a path the set lacks.
  const auto* data = shell::find_page_file(pages, "data.json");
  ASSERT_NE(data, nullptr);
  // The bytes are the file's exact content, trailing newline included.
  EXPECT_EQ(data->bytes(), "{\"name\": \"Kelvora\", \"servers\": [1, 2]}\n");
  const auto* nested = shell::find_page_file(pages, "nested/with space.txt");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->bytes(), "spaces in a name\n");
  EXPECT_EQ(shell::find_page_file(pages, "missing.txt"), nullptr);
}

TEST(WindowIconTest, IsA256PixelRgbaTileWithSeeThroughCorners) {
  auto icon = shell::launcher_window_icon();
  ASSERT_EQ(icon.size, 256);
  ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
  auto alpha = [&](int x, int y) {
    // Pixels are stored row by row with four bytes each and alpha last: (255, 255) is byte
    // (255*256+255)*4+3 = 262143, the last one in the buffer.
    return icon.rgba[(static_cast<std::size_t>(y) * 256 + x) * 4 + 3];
  };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(255, 255), 0);
  // The corners are fully transparent and the centre fully opaque.
  EXPECT_EQ(alpha(128, 128), 255);
}

}  // namespace
