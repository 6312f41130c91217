/*
 * Tests check_server_connection_using, which resolves FILE_SERVER_URL through a lookup function
 * and answers with a boolean for whether the address ends in a 2xx status, or with the HTTP
 * client's error text. Each test starts local servers (plain, HTTPS, signed by an unknown CA, or
 * silent), runs the check through the check helper on a two-thread runtime, and compares the
 * outcome. The cases cover status codes before and after redirects, a body that never ends,
 * refused connections, certificate failures, redirect loops and the ten-second time-out. A last
 * test calls the registered check_server_connection command through the app.
 */
#include "session/server_connection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/task_runtime.h"
#include "support/recording_app.h"
#include "support/test_server.h"

namespace {

// Awaits the given task and wraps its result in an optional, the form that check unwraps after
// block_on.
template <class T>
runtime::Task<std::optional<Result<T>>> optional_of(runtime::Task<Result<T>> task) {
  co_return co_await std::move(task);
}

// The lookup answers only FILE_SERVER_URL; any other key fails with the same "must be set in
// config.json" text the real configuration lookup produces, so a check that asked for another key
// would surface that text.
Result<bool> check(std::string file_server_url) {
  runtime::Runtime runtime(2);
  auto lookup = [file_server_url](std::string_view key) -> Result<std::string> {
    if (key != "FILE_SERVER_URL") return fail(std::string(key) + " must be set in config.json");
    return file_server_url;
  };
  // block_on drives the check to completion on the runtime, and the optional it yields is
  // unwrapped to hand back the plain Result.
  return std::move(*runtime.block_on(optional_of(check_server_connection_using(lookup))));
}

// Base addresses as configured: no path, no trailing "/".
std::string base(const test::TestServer& server) {
  // With an empty path the address is just scheme, host and port; the client then requests "/",
  // which the root check at the end of the first test confirms.
  auto url = server.url("");
  return url;
}

TEST(CheckServerConnection, TrueExactlyForAFinal2xxAfterRedirects) {
  test::TestServer files(test::Scheme::Https);
  auto answer_with = [](int status) {
    return [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      // A 204 answer carries no body, so no content is set for it.
      if (status != 204) res.set_content("status " + std::to_string(status), "text/plain");
    };
  };
  // The root answers 404 so that the check against the bare base address must come out false.
  files.get("/", answer_with(404));
  files.get("/204", answer_with(204));
  files.get("/299", answer_with(299));
  files.get("/300", answer_with(300));
  files.get("/404", answer_with(404));
  files.get("/503", answer_with(503));
  files.get("/200", answer_with(200));
  // Only the final status counts: 301 to /200 is reachable, while 302 to /503 is not.
  files.get("/moved", [&files](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(files.url("/200"), 301);
  });
  files.get("/moved-to-503", [&files](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(files.url("/503"), 302);
  });
  // A head at once, then a body that never ends: the answer must not wait for it.
  files.get("/endless", [](const httplib::Request&, httplib::Response& res) {
    // The provider always writes another 16 KiB piece and never ends the stream, so the check can
    // only finish if it decides on the status line and headers.
    res.set_chunked_content_provider("application/octet-stream",
                                     [](std::size_t, httplib::DataSink& sink) {
                                       std::string piece(16 * 1024, 'z');
                                       return sink.write(piece.data(), piece.size());
                                     });
  });
  files.start();

  struct Case {
    const char* path;
    bool reachable;
  } cases[] = {{"/204", true},  {"/299", true},  {"/moved", true},         {"/300", false},
               {"/404", false}, {"/503", false}, {"/moved-to-503", false}, {"/endless", true}};
  for (const auto& c : cases) {
    auto answer = check(files.url(c.path));
    // An error here means the check failed outright rather than answering false.
    ASSERT_TRUE(answer) << c.path << ": " << answer.error();
    EXPECT_EQ(*answer, c.reachable) << c.path;
  }
  // The configured form of the address: scheme, host and port only.
  auto root = check(base(files));
  ASSERT_TRUE(root) << root.error();
  EXPECT_FALSE(*root);
  EXPECT_EQ(files.requests().back().target, "/");
}

TEST(CheckServerConnection, FailuresAreTheClientsErrorTexts) {
  // Nothing listens on closed_port, so the connection is refused. The client reports the address
  // with "/" appended, and only the prefix is compared (rfind at 0 is a starts-with test) because
  // the text after the colon depends on the system.
  std::string refused = "https://127.0.0.1:" + std::to_string(test::closed_port());
  auto no_server = check(refused);
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error().rfind("error sending request for url (" + refused + "/): ", 0), 0u)
      << no_server.error();

  // The server's identity is issued by a CA the client does not trust, so the TLS handshake fails
  // before any HTTP status arrives.
  test::TestCa stranger("Unknown CA");
  test::TestServer untrusted(stranger.issue_server_identity());
  untrusted.start();
  auto bad_certificate = check(base(untrusted));
  ASSERT_FALSE(bad_certificate);
  EXPECT_EQ(
      bad_certificate.error().rfind(
          "error sending request for url (" + untrusted.url("/") + "): SSL certificate problem", 0),
      0u)
      << bad_certificate.error();

  // /loop redirects to itself, so the client gives up with "too many redirects" instead of the
  // check answering false.
  test::TestServer looping;
  looping.get("/loop", [&looping](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(looping.url("/loop"), 302);
  });
  looping.start();
  auto loop = check(looping.url("/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(),
            "error following redirect for url (" + looping.url("/loop") + "): too many redirects");
}

// Waits out the full 10-second time-out: inherent to what it checks.
TEST(CheckServerConnection, ASilentServerTimesOutAfterTenSeconds) {
  // The server never answers, so only the client's ten-second limit ends the check, with
  // "operation timed out".
  test::SilentServer silent;
  auto answer = check(silent.url(""));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "error sending request for url (" + silent.url("/") + "): operation timed out");
}

TEST(CheckServerConnection, IsRegisteredAsATaskCommandWithoutArguments) {
  // Against the compiled-in file server address: reachable or not, the call settles with a
  // boolean or the client's error text for that address.
  auto app = std::make_shared<RecordingApp>();
  // The command takes an empty argument object and is given up to 30 seconds. Whether the built-in
  // address is reachable varies, so a boolean and an https error text are both accepted.
  auto settlement = app->call("check_server_connection", Json::object(), std::chrono::seconds(30));
  if (settlement.resolved()) {
    EXPECT_TRUE(settlement.value.is_boolean()) << settlement;
  } else {
    EXPECT_EQ(settlement.error_text().rfind("error sending request for url (https://", 0), 0u)
        << settlement;
  }
}

}  // namespace
