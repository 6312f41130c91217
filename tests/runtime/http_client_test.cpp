/*
 * Drives http::Client against local test servers inside a two-worker runtime, checking what a
 * response reports, how requests go out and how each failure is worded. A test usually runs fetch,
 * which sends a Request, copies the head into a Fetched and then reads the body; block_on runs the
 * coroutine to its end and unwraps the result. Error texts share one form: a phase such as "error
 * sending request" or "error reading response body", the URL in parentheses, then a cause.
 * Redirect, timeout, stall and body-size limits, the environment's proxy and the release of a
 * dropped connection are exercised in turn.
 */
#include "runtime/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http_transfer.h"
#include "runtime/task_runtime.h"
#include "support/hostile_replies.h"
#include "support/test_server.h"

namespace http {
namespace {

using namespace std::chrono_literals;

// The head fields are copied out of the response before the body is read, so they can be compared
// after the response is gone.
struct Fetched {
  int status = 0;
  std::string reason;
  std::string url;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> content_length;
  std::string text;
};

// A Client is built per call from options. An error from send or from text() is returned
// unchanged, so only the message tells which stage failed.
runtime::Task<Result<Fetched>> fetch(ClientOptions options, Request request) {
  Client client(options);
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::move(response).take_error();
  Fetched fetched{response->status(),
                  response->reason(),
                  response->url(),
                  response->header("content-type"),
                  response->content_length(),
                  {}};
  auto text = co_await response->text();
  if (!text) co_return std::move(text).take_error();
  fetched.text = std::move(*text);
  co_return fetched;
}

// The runtime hands a task's value over through a default-constructed slot, which a
// Result does not have; an optional does.
template <class T>
runtime::Task<std::optional<Result<T>>> optional_of(runtime::Task<Result<T>> task) {
  co_return co_await std::move(task);
}

template <class T>
Result<T> block_on(runtime::Runtime& runtime, runtime::Task<Result<T>> task) {
  // block_on waits on the calling thread until the task ends; the dereference relies on
  // optional_of having produced a value by then.
  return std::move(*runtime.block_on(optional_of(std::move(task))));
}

Request get_request(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() { test::prepare_loopback_environment(); }

  Result<Fetched> run(Request request, ClientOptions options = {}) {
    return block_on(m_runtime, fetch(options, std::move(request)));
  }
  Result<Fetched> run_get(std::string url, ClientOptions options = {}) {
    return run(get_request(std::move(url)), options);
  }

  // Two workers; the test about a free worker builds its own single-worker runtime instead.
  runtime::Runtime m_runtime{2};
};

TEST_F(HttpClientTest, GetReturnsTheHeadAndTheBodyAndSendsAcceptAny) {
  test::TestServer server;
  server.get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_header("X-Answer", "42");
    res.set_content("not here", "text/plain");
  });
  server.start();

  // A 404 still comes back as a successful Result: the status is left to the caller, and only
  // transport and body failures become errors.
  auto fetched = run_get(server.url("/hello"));
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->status, 404);
  EXPECT_EQ(fetched->reason, "Not Found");
  EXPECT_EQ(fetched->url, server.url("/hello"));
  EXPECT_EQ(fetched->content_type, "text/plain");
  EXPECT_EQ(fetched->content_length, 8u);
  EXPECT_EQ(fetched->text, "not here");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_FALSE(requests[0].headers.count("Content-Type"));
}

TEST_F(HttpClientTest, PostSendsTheBodyAndOnlyTheHeadersAsked) {
  test::TestServer server;
  server.post("/form", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();

  std::string big(100 * 1024, 'x');  // large enough for curl's own "Expect: 100-continue"
  Request request;
  request.method = "POST";
  request.url = server.url("/form");
  request.headers = {{"Accept", "application/json"}};
  request.body = big;
  // run takes the Request by value, so the same request can be sent again after its headers and
  // body change.
  ASSERT_TRUE(run(request));
  request.headers.clear();
  request.body = "a=1";
  ASSERT_TRUE(run(request));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, big);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  // The asked Accept replaces the default rather than joining it, and the Expect header that curl
  // would add for a body this large is absent.
  EXPECT_EQ(requests[0].headers.count("Accept"), 1u);
  EXPECT_FALSE(requests[0].headers.count("Expect"));
  EXPECT_EQ(requests[1].body, "a=1");
  // A form-like body gets no Content-Type unless one is asked for.
  EXPECT_FALSE(requests[1].headers.count("Content-Type"));
}

TEST_F(HttpClientTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  test::TestServer server;
  server.get(R"(/hop/(\d+))", [&server](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      // /hop/N redirects to /hop/N-1, with 301 for odd N and 302 for even N, so a chain from
      // /hop/10 takes ten redirects of both kinds to reach /hop/0.
      res.set_redirect(server.url("/hop/" + std::to_string(left - 1)), left % 2 ? 301 : 302);
    }
  });
  server.get("/loop", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/loop"), 302);
  });
  server.start();

  auto ten = run_get(server.url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->url, server.url("/hop/0"));
  EXPECT_EQ(ten->text, "arrived");

  auto eleven = run_get(server.url("/hop/11"));
  ASSERT_FALSE(eleven);
  // From /hop/11 the client follows ten hops to /hop/1. The eleventh redirect is refused, and the
  // error names /hop/1, the URL that answered with it.
  EXPECT_EQ(eleven.error(),
            "error following redirect for url (" + server.url("/hop/1") + "): too many redirects");

  auto loop = run_get(server.url("/loop"));
  ASSERT_FALSE(loop);
  // A redirect to itself ends through the same count limit, with the same wording.
  EXPECT_EQ(loop.error(),
            "error following redirect for url (" + server.url("/loop") + "): too many redirects");
}

TEST_F(HttpClientTest, FailuresBeforeTheHeadNameTheAddress) {
  int port = test::closed_port();
  // The error names the normalized address, which gains the "/" path that the requested URL lacks.
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto refused = run_get("http://127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(refused);
  // rfind(prefix, 0) == 0 checks only the start of the message, since the cause after it comes
  // from the system.
  EXPECT_EQ(refused.error().rfind("error sending request for url (" + address + "): ", 0), 0u)
      << refused.error();

  auto not_a_url = run_get("not a url");
  ASSERT_FALSE(not_a_url);
  // Malformed and non-http URLs fail before any connection, as builder errors that carry
  // normalize_url's reason.
  EXPECT_EQ(not_a_url.error(), "builder error for url (not a url): relative URL without a base");

  auto ftp = run_get("ftp://127.0.0.1/file");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error(), "builder error for url (ftp://127.0.0.1/file): URL scheme is not allowed");
}

TEST_F(HttpClientTest, TimeOutCoversTheWaitForTheHeadAndARequestMayOverrideIt) {
  test::SilentServer silent;
  // The silent server accepts connections but never answers; a client-wide timeout of 300 ms ends
  // the wait for the head.
  auto timed_out = run_get(silent.url("/x"), ClientOptions{300ms, true});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(),
            "error sending request for url (" + silent.url("/x") + "): operation timed out");

  Request request = get_request(silent.url("/y"));
  // A per-request timeout of 200 ms takes effect while the client's option stays at its default.
  request.timeout = 200ms;
  auto overridden = run(request);
  ASSERT_FALSE(overridden);
  EXPECT_EQ(overridden.error(),
            "error sending request for url (" + silent.url("/y") + "): operation timed out");
  // Both requests reached the server, so both timeouts struck after connecting, while waiting for
  // the head.
  EXPECT_EQ(silent.accepted(), 2u);
}

TEST_F(HttpClientTest, HttpsTrustsOnlyTheStoreThatSslCertFileNames) {
  test::TestServer trusted(test::Scheme::Https);
  trusted.get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  trusted.start();
  // This server's identity comes from a second test CA, which the client must not trust.
  test::TestCa stranger("Unknown CA");
  test::TestServer untrusted(stranger.issue_server_identity());
  untrusted.get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("should not be read", "text/plain");
  });
  untrusted.start();

  auto good = run_get(trusted.url("/"));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->text, "secure");

  auto bad = run_get(untrusted.url("/"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("error sending request for url (" + untrusted.url("/") +
                                  "): SSL certificate problem: ",
                              0),
            0u)
      << bad.error();
  // No request reached the untrusted server: the certificate failure stops the exchange before
  // anything is sent.
  EXPECT_EQ(untrusted.request_count(), 0u);
}

TEST_F(HttpClientTest, StreamsALargeBodyInChunksOfAtMostOneMebibyte) {
  constexpr std::size_t kSize = 5 * 1024 * 1024 + 123;
  std::string body(kSize, '\0');
  // Each byte depends on its position, so a lost, repeated or misplaced piece changes the joined
  // result.
  for (std::size_t i = 0; i < kSize; ++i) body[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
  test::TestServer server;
  server.get("/big", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        body.size(), "application/octet-stream",
        [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // The server writes at most 7000 bytes per call, so any chunk over 16 KiB shows that the
          // client merged pieces.
          return sink.write(body.data() + offset, std::min<std::size_t>(length, 7000));
        });
  });
  server.start();

  auto chunks =
      block_on(m_runtime, [](std::string url) -> runtime::Task<Result<std::vector<std::string>>> {
        Client client;
        auto response = co_await client.get(url);
        if (!response) co_return std::move(response).take_error();
        std::vector<std::string> chunks;
        for (;;) {
          // next_chunk yields an error, an empty optional at the end of the body, or the next
          // chunk.
          auto chunk = co_await response->next_chunk();
          if (!chunk) co_return std::move(chunk).take_error();
          if (!*chunk) co_return chunks;
          chunks.push_back(std::move(**chunk));
          co_await runtime::sleep_for(5ms);  // a slow reader: pieces gather into larger chunks
        }
      }(server.url("/big")));
  ASSERT_TRUE(chunks) << chunks.error();
  std::string joined;
  std::size_t largest = 0;
  for (const auto& chunk : *chunks) {
    EXPECT_FALSE(chunk.empty());
    largest = std::max(largest, chunk.size());
    joined += chunk;
  }
  // Chunks are capped at 1 MiB, yet a slow reader gets more than one server write in each.
  EXPECT_LE(largest, std::size_t{1} << 20);
  EXPECT_GT(largest, std::size_t{16} * 1024);
  EXPECT_TRUE(joined == body) << "body differs; sizes " << joined.size() << " vs " << kSize;
}

TEST_F(HttpClientTest, TheRestOfABodyComesWholeAfterItsFirstChunks) {
  // Larger than the chunks held back for a slow reader, with and without a length.
  constexpr std::size_t kSize = 9 * 1024 * 1024 + 7;
  // The byte pattern differs from the previous test's, with 9 MiB + 7 bytes in all.
  std::string body(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) body[i] = static_cast<char>((i * 7 + i / 999) & 0xFF);
  test::TestServer server;
  server.get("/sized", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        body.size(), "application/octet-stream",
        [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body.data() + offset, std::min<std::size_t>(length, 7000));
        });
  });
  server.get("/chunked", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&body](std::size_t offset,
                                                                         httplib::DataSink& sink) {
      // The chunked provider ends the body with done() once offset reaches the size, so this reply
      // declares no length.
      if (offset == body.size()) {
        sink.done();
        return true;
      }
      return sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 9000));
    });
  });
  server.start();

  for (const char* path : {"/sized", "/chunked"}) {
    auto joined = block_on(m_runtime, [](std::string url) -> runtime::Task<Result<std::string>> {
      Client client;
      auto response = co_await client.get(url);
      if (!response) co_return std::move(response).take_error();
      auto first = co_await response->next_chunk();
      if (!first) co_return std::move(first).take_error();
      co_await runtime::sleep_for(300ms);  // the transfer fills what it may hold meanwhile
      auto rest = co_await response->bytes();
      if (!rest) co_return std::move(rest).take_error();
      // value_or covers a body that ended before any chunk. bytes() returns only what followed the
      // first chunk, so the sum must equal the whole body.
      co_return first->value_or("") + *rest;
    }(server.url(path)));
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_TRUE(*joined == body) << path << ": sizes " << joined->size() << " vs " << kSize;
  }
}

TEST_F(HttpClientTest, DroppingTheResponseClosesTheConnection) {
  std::promise<void> closed;
  test::TestServer server;
  server.get("/endless", [&closed](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream",
        [](std::size_t, httplib::DataSink& sink) {
          std::string piece(64 * 1024, 'z');
          return sink.write(piece.data(), piece.size());
        },
        [&closed](bool) { closed.set_value(); });
  });
  server.start();

  auto first = block_on(m_runtime, [](std::string url) -> runtime::Task<Result<std::size_t>> {
    Client client;
    auto response = co_await client.get(url);
    if (!response) co_return std::move(response).take_error();
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return std::move(chunk).take_error();
    // The response is destroyed when the coroutine returns after one chunk, and closing its
    // connection is what lets the server's callback fulfil the promise, awaited for up to 20 s.
    co_return (*chunk)->size();
  }(server.url("/endless")));
  ASSERT_TRUE(first) << first.error();
  EXPECT_GT(*first, 0u);
  EXPECT_EQ(closed.get_future().wait_for(20s), std::future_status::ready);
}

TEST_F(HttpClientTest, BodyFailuresAreReadingAndDecodingErrors) {
  test::TestServer server;
  server.get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               // Ten of the 100 declared bytes are sent before the connection
                               // closes, so the body falls short of its Content-Length.
                               sink.write("only ten b", 10);
                               return false;  // the server gives up: the connection closes
                             });
  });
  server.get("/html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>", "text/html");
  });
  server.get("/deep", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(129, '[') + std::string(129, ']'), "application/json");
  });
  server.start();

  auto cut = run_get(server.url("/short"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(
      cut.error().rfind("error reading response body for url (" + server.url("/short") + "): ", 0),
      0u)
      << cut.error();

  auto json_of = [this](std::string url) {
    return block_on(m_runtime, [](std::string url) -> runtime::Task<Result<Json>> {
      Client client;
      auto response = co_await client.get(url);
      if (!response) co_return std::move(response).take_error();
      // json() reports a parse failure as a decoding error, not as a reading error.
      co_return co_await response->json();
    }(std::move(url)));
  };
  auto json = json_of(server.url("/html"));
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().rfind("error decoding response body for url (" + server.url("/html") +
                                   "): [json.exception.parse_error.101] ",
                               0),
            0u)
      << json.error();
  // Nesting past the reader's limit is refused like any other invalid document.
  auto deep = json_of(server.url("/deep"));
  // 129 opening brackets exceed the depth of 128, so the parser stops at column 129, on the first
  // bracket that is too deep.
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "error decoding response body for url (" + server.url("/deep") +
                              "): [json.exception.parse_error.101] parse error at line 1, "
                              "column 129: syntax error while parsing value - arrays and "
                              "objects nested more than 128 deep");
}

TEST_F(HttpClientTest, TextIsDecodedFromTheDeclaredCharset) {
  test::TestServer server;
  server.get("/latin1", [](const httplib::Request&, httplib::Response& res) {
    // 0xE9 is é in ISO-8859-1, and text() returns it in UTF-8 as C3 A9.
    res.set_content("caf\xE9", "text/plain; charset=iso-8859-1");
  });
  server.get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok\xFF\xFE", "text/plain");
  });
  server.start();
  auto latin1 = run_get(server.url("/latin1"));
  ASSERT_TRUE(latin1) << latin1.error();
  EXPECT_EQ(latin1->text, "caf\xC3\xA9");
  auto broken = run_get(server.url("/broken"));
  ASSERT_TRUE(broken) << broken.error();
  // Without a charset the body is read as UTF-8, and each of the two invalid bytes becomes U+FFFD,
  // EF BF BD.
  EXPECT_EQ(broken->text, "ok\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(HttpClientTest, WaitingForTheNetworkLeavesTheRuntimeWorkerFree) {
  // There is only one worker. If a network wait held it, the fast request could not run until the
  // slow one finished.
  runtime::Runtime single(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  test::TestServer server;
  server.get("/slow", [released](const httplib::Request&, httplib::Response& res) {
    // The slow handler holds its reply until released, for at most 20 s, so the slow request is
    // still waiting while the fast one runs.
    released.wait_for(20s);
    res.set_content("slow", "text/plain");
  });
  server.get("/fast", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fast", "text/plain");
  });
  server.start();

  std::promise<std::optional<Result<Fetched>>> slow_result;
  // spawn starts the slow fetch in the background, and its callback hands the result to a promise
  // that is read at the end.
  single.spawn(optional_of(fetch({}, get_request(server.url("/slow")))),
               [&slow_result](std::exception_ptr, std::optional<Result<Fetched>> r) {
                 slow_result.set_value(std::move(r));
               });
  // The only worker must be free to run this while the slow request waits.
  auto fast = block_on(single, fetch({}, get_request(server.url("/fast"))));
  // The release comes before any assertion, so an early failure does not leave the slow handler
  // waiting its full 20 s.
  release.set_value();
  ASSERT_TRUE(fast) << fast.error();
  EXPECT_EQ(fast->text, "fast");
  auto slow = *slow_result.get_future().get();
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(slow->text, "slow");
}

TEST_F(HttpClientTest, UsesTheEnvironmentsProxyUnlessToldNotTo) {
  // 127.0.0.2 is loopback too, but not in NO_PROXY: with a proxy the request goes to it.
  test::TestServer proxy;
  proxy.get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  // The target's port is closed, so only an answer through the proxy can succeed.
  std::string target = "http://127.0.0.2:" + std::to_string(test::closed_port()) + "/x";
  ::setenv("http_proxy", proxy.url("").c_str(), 1);

  auto proxied = run_get(target);
  auto direct = run_get(target, ClientOptions{std::nullopt, false});
  ::unsetenv("http_proxy");

  // http_proxy is unset before the assertions, so a failing ASSERT cannot leave it set for the
  // tests that follow.
  ASSERT_TRUE(proxied) << proxied.error();
  EXPECT_EQ(proxied->text, "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u);
  // The proxy receives the full target URL as the request target, the absolute form that HTTP uses
  // toward a proxy.
  EXPECT_EQ(proxy.requests()[0].target, target);
  ASSERT_FALSE(direct);
  // With false as its second option the client ignores http_proxy, connects straight to the closed
  // port and fails while sending.
  EXPECT_EQ(direct.error().rfind("error sending request for url (" + target + "): ", 0), 0u)
      << direct.error();
}

TEST_F(HttpClientTest, ABodyPastItsLimitEndsTheTransferWhetherStreamedOrGathered) {
  test::TestServer server;
  server.get("/endless",
             [](const httplib::Request&, httplib::Response& res) { test::reply_without_end(res); });
  server.get("/sized", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.get_param_value("n")), 'a'), "text/plain");
  });
  server.start();
  auto limited = [](std::string url, std::uint64_t limit) {
    Request request = get_request(std::move(url));
    request.body_limit = limit;
    return request;
  };

  // A limit of whole mebibytes is worded in MiB, as 1 << 20 shows here; others are worded in
  // bytes.
  auto gathered = run(limited(server.url("/endless"), 1 << 20));
  ASSERT_FALSE(gathered);
  EXPECT_EQ(gathered.error(), "error reading response body for url (" + server.url("/endless") +
                                  "): the body exceeds the limit of 1 MiB");

  auto streamed = block_on(m_runtime, [](Request request) -> runtime::Task<Result<std::uint64_t>> {
    Client client;
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::move(response).take_error();
    std::uint64_t received = 0;
    for (;;) {
      auto chunk = co_await response->next_chunk();
      // The error is prefixed with the count received so far, so both how far the stream got and
      // why it stopped can be checked.
      if (!chunk) co_return fail(std::to_string(received) + " then " + chunk.error());
      if (!*chunk) co_return received;
      received += (*chunk)->size();
    }
  }(limited(server.url("/endless"), 3 * 100'000)));
  ASSERT_FALSE(streamed);
  // What came before the piece that crossed the limit is handed over, and nothing after it.
  auto received = std::stoull(streamed.error());
  EXPECT_LE(received, 3 * 100'000u);
  // The bounds let the data handed over end up to 64 KiB short of the 300000-byte limit, but never
  // past it.
  EXPECT_GE(received, 3 * 100'000u - 64 * 1024);
  EXPECT_EQ(streamed.error().substr(streamed.error().find(" then ")),
            " then error reading response body for url (" + server.url("/endless") +
                "): the body exceeds the limit of 300000 bytes");

  // A declared length past the limit fails the request itself; one at the limit is read.
  auto at_limit = run(limited(server.url("/sized?n=5000"), 5000));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->text.size(), 5000u);
  // The same body one byte over the limit fails inside run, before text() is reached.
  auto past_limit = run(limited(server.url("/sized?n=5001"), 5000));
  ASSERT_FALSE(past_limit);
  EXPECT_EQ(past_limit.error(), "error reading response body for url (" +
                                    server.url("/sized?n=5001") +
                                    "): the declared length of 5001 bytes exceeds the limit of "
                                    "5000 bytes");
}

TEST_F(HttpClientTest, ADeclaredLengthPastTheLimitIsRefusedBeforeTheBodyIsRead) {
  test::TestServer server;
  server.get("/huge", [](const httplib::Request&, httplib::Response& res) {
    test::reply_without_end(res, std::uint64_t{1} << 40);
  });
  server.start();

  auto refused = block_on(m_runtime, [](std::string url) -> runtime::Task<Result<int>> {
    Client client;
    Request request = get_request(std::move(url));
    // 16 << 20 is 16 MiB, and the declared length 1 << 40 is 1099511627776 bytes, far past it.
    request.body_limit = 16 << 20;
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::move(response).take_error();
    // The body is never read here, so the refusal must come from send, on the declared length
    // alone.
    co_return response->status();
  }(server.url("/huge")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "error reading response body for url (" + server.url("/huge") +
                                 "): the declared length of 1099511627776 bytes exceeds the "
                                 "limit of 16 MiB");
}

TEST_F(HttpClientTest, ASilenceLongerThanTheStallLimitEndsTheTransferBeforeOrAfterTheHead) {
  // The default stall limit is 30 s.
  EXPECT_EQ(Request{}.stall_limit, 30s);

  test::SilentServer silent;
  test::TestServer server;
  server.get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Steady but slow: a piece every 50 ms, for longer than the stall limit in all.
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 12) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(50ms);
      return sink.write("x", 1);
    });
  });
  test::HeadThenSilence head_then_silence;
  server.get("/silent", [&head_then_silence](const httplib::Request&, httplib::Response& res) {
    head_then_silence.reply(res);
  });
  server.start();

  // Silence before the head fails as a sending error, and silence after it as a reading error;
  // both name the stall limit.
  struct Case {
    std::string url, error;
  } cases[] = {
      {silent.url("/x"),
       "error sending request for url (" + silent.url("/x") + "): nothing received for 200 ms"},
      {server.url("/silent"), "error reading response body for url (" + server.url("/silent") +
                                  "): nothing received for 200 ms"},
  };
  for (const auto& c : cases) {
    Request request = get_request(c.url);
    request.stall_limit = 200ms;
    auto stalled = run(request);
    ASSERT_FALSE(stalled) << c.url;
    EXPECT_EQ(stalled.error(), c.error);
  }

  Request steady = get_request(server.url("/slow"));
  // Twelve one-byte pieces 50 ms apart take about 600 ms, twice the 300 ms limit, yet no gap
  // reaches it: the limit measures silence, not total time.
  steady.stall_limit = 300ms;
  auto slow = run(steady);
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(slow->text, "xxxxxxxxxxxx");
}

TEST_F(HttpClientTest, AReaderThatFallsBehindIsNoStall) {
  // The server fills the transfer's buffer, sends one piece more, which waits for room, and
  // then pauses for longer than the stall limit. The reader comes back during the pause, so
  // the silence it sees is shorter than the limit: the time it kept the piece waiting is
  // not the server's.
  constexpr std::size_t FULL = detail::Transfer::kBufferLimit;
  test::TestServer server;
  auto provide = [](std::size_t offset, httplib::DataSink& sink) {
    if (offset == 0) return sink.write(std::string(FULL, 'b').data(), FULL);
    if (offset == FULL) {
      std::this_thread::sleep_for(100ms);
      return sink.write("b", 1);
    }
    if (offset == FULL + 1) {
      std::this_thread::sleep_for(2600ms);
      return sink.write("bb", 2);
    }
    sink.done();
    return true;
  };
  server.get("/paused", [provide](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", provide);
  });
  server.start();

  auto read = block_on(m_runtime, [](std::string url) -> runtime::Task<Result<std::size_t>> {
    Client client;
    Request request = get_request(std::move(url));
    // The 1500 ms limit is shorter than both the reader's 2500 ms sleep and the server's 2600 ms
    // pause.
    request.stall_limit = 1500ms;
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::move(response).take_error();
    co_await runtime::sleep_for(2500ms);
    auto rest = co_await response->bytes();
    if (!rest) co_return std::move(rest).take_error();
    co_return rest->size();
  }(server.url("/paused")));
  ASSERT_TRUE(read) << read.error();
  // The body is FULL bytes, then the byte that waited for room, then the last two.
  EXPECT_EQ(*read, FULL + 3);
}

}  // namespace
}  // namespace http
