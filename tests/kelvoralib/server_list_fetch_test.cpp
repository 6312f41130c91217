/*
 * Runs fetch_server_list_from against a local test server and checks both outcomes. A document
 * that parses and transforms comes back encoded. A status outside 2xx, a parse or transform error,
 * too deep nesting, an unreachable host, a silent server or an oversized body comes back as error
 * text. Each request runs to completion on a private runtime through fetch. Tests whose document
 * reaches the transform set the shared characters count first.
 */
#include "kelvoralib/server_list_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kelvoralib/credentials.h"
#include "kelvoralib/server_list_encoding.h"
#include "kelvoralib/server_list_transform.h"
#include "runtime/task_runtime.h"
#include "support/hostile_replies.h"
#include "support/test_server.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The runtime's completion needs a default-constructible value.
runtime::Task<std::optional<Result<Bytes>>> fetch_task(std::string url) {
  co_return co_await fetch_server_list_from(std::move(url));
}

// Like the bridge window: a private runtime for one request.
Result<Bytes> fetch(const std::string& url) {
  // block_on runs the task to completion, and its optional holds the fetch's result.
  runtime::Runtime runtime(2);
  return *runtime.block_on(fetch_task(url));
}

// Registers a handler for the one path that answers with the given status and body, then starts
// the server; the lambda keeps its own copies.
void serve(test::TestServer& server, int status, std::string body) {
  server.get("/kelvora/ServerList.json",
             [status, body](const httplib::Request&, httplib::Response& response) {
               response.status = status;
               response.set_content(body, "application/json");
             });
  server.start();
}

TEST(ServerListFetch, EncodesTheServedDocument) {
  // The transform reads the process-wide characters count, so it is set here to keep the expected
  // bytes independent of other tests.
  set_characters_count("");
  test::TestServer server;
  // Trailing white space after the document is allowed.
  serve(server, 200,
        R"({"servers": [{"id": 7, "available": 1, "name": "A", "title": "B",
      "population": "", "address": "1.2.3.4", "category": "", "queue": "", "port": 80}],
      "sort_criterion": 3} )"
        "\n");
  const Result<Bytes> encoded = fetch(server.url("/kelvora/ServerList.json"));
  ASSERT_TRUE(encoded) << encoded.error();
  // These are the encoding test's 52 bytes for one server: "A" and "B" come out as "A(0)" and
  // "B(0)", available 1 as always_one 1, and the list numbers as 2800 and 3.
  EXPECT_EQ(*encoded,
            Bytes({0x0A, 0x28, 0x0D, 0x07, 0x00, 0x00, 0x00, 0x12, 0x08, 0x41, 0x00, 0x28, 0x00,
                   0x30, 0x00, 0x29, 0x00, 0x22, 0x08, 0x42, 0x00, 0x28, 0x00, 0x30, 0x00, 0x29,
                   0x00, 0x3D, 0x04, 0x03, 0x02, 0x01, 0x45, 0x50, 0x00, 0x00, 0x00, 0x4D, 0x01,
                   0x00, 0x00, 0x00, 0x15, 0xF0, 0x0A, 0x00, 0x00, 0x1D, 0x03, 0x00, 0x00, 0x00}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
}

TEST(ServerListFetch, StatusOutside2xxFailsWithoutReadingTheBody) {
  struct Case {
    int status;
    const char* error;
  };
  // 304 fails too: only 2xx statuses are accepted, and the error carries the code and its reason
  // phrase.
  for (const Case& c : {Case{404, "Unsuccessful HTTP response: 404 Not Found"},
                        Case{503, "Unsuccessful HTTP response: 503 Service Unavailable"},
                        Case{304, "Unsuccessful HTTP response: 304 Not Modified"}}) {
    SCOPED_TRACE(c.status);
    test::TestServer server;
    serve(server, c.status, R"({"servers": []})");
    const Result<Bytes> encoded = fetch(server.url("/kelvora/ServerList.json"));
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error(), c.error);
  }
}

TEST(ServerListFetch, BodyErrorsPassTheirTextOn) {
  set_characters_count("");
  // Each body's error is first produced by Json::parse itself, so the check shows the parser's
  // text is passed on unchanged.
  for (const char* body : {"{\"servers\": [", "", "{} x", "<html>Offline</html>"}) {
    SCOPED_TRACE(body);
    std::string json_error;
    try {
      (void)Json::parse(body);
    } catch (const Json::exception& error) {
      json_error = error.what();
    }
    ASSERT_FALSE(json_error.empty());

    test::TestServer server;
    serve(server, 200, body);
    const Result<Bytes> encoded = fetch(server.url("/kelvora/ServerList.json"));
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error(), json_error);
  }

  test::TestServer server;
  // A document that parses but lacks a server name fails in the transform instead.
  serve(server, 200, R"({"servers": [{"id": 1}]})");
  const Result<Bytes> encoded = fetch(server.url("/kelvora/ServerList.json"));
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error(), "Missing or invalid 'name' field");
}

TEST(ServerListFetch, NestingPastTheLimitFailsLikeAnyInvalidDocument) {
  set_characters_count("");
  const std::string depth_error =
      ": syntax error while parsing value - arrays and objects nested more than 128 deep";
  struct Case {
    std::string body, error;
  } cases[] = {
      // The 129th opening bracket is where reading stops, whatever follows it.
      {R"({"servers":[{"id":1,"x":)" + std::string(100000, '['),
       "[json.exception.parse_error.101] parse error at line 1, column 150" + depth_error},
      {R"({"servers":[{"id":1,"name":)" + std::string(150000, '[') + std::string(150000, ']') +
           "}]}",
       "[json.exception.parse_error.101] parse error at line 1, column 153" + depth_error},
      {"{\n\"servers\":\n" + std::string(128, '[') + std::string(128, ']') + "}",
       "[json.exception.parse_error.101] parse error at line 3, column 128" + depth_error},
      // At the limit the document is read, and the name is written to the log as it is.
      {R"({"servers":[{"id":1,"name":)" + std::string(125, '[') + std::string(125, ']') + "}]}",
       "Missing or invalid 'name' field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    test::TestServer server;
    serve(server, 200, c.body);
    const Result<Bytes> encoded = fetch(server.url("/kelvora/ServerList.json"));
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error(), c.error);
  }
}

TEST(ServerListFetch, UnreachableServiceFailsWithTheClientsText) {
  const Result<Bytes> encoded =
      fetch("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/kelvora/ServerList.json");
  ASSERT_FALSE(encoded);
  EXPECT_FALSE(encoded.error().empty());
}

TEST(ServerListFetch, AServiceThatNeverAnswersTimesOutAfterTenSeconds) {
  test::SilentServer server;
  const auto start = std::chrono::steady_clock::now();
  const Result<Bytes> encoded = fetch(server.url("/kelvora/ServerList.json"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(encoded);
  EXPECT_FALSE(encoded.error().empty());
  // At least 9 s must pass before the failure, and the server sees a single connection, so no
  // second attempt is made.
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_EQ(server.accepted(), 1u);
}

TEST(ServerListFetch, ABodyPastSixtyFourMebibytesIsRefused) {
  test::TestServer server;
  server.get("/kelvora/ServerList.json", [](const httplib::Request&, httplib::Response& response) {
    test::reply_without_end(response);
  });
  server.start();
  const Result<Bytes> encoded = fetch(server.url("/kelvora/ServerList.json"));
  ASSERT_FALSE(encoded);
  // The error names the url and the 64 MiB limit, so the body is cut off while it is being read.
  EXPECT_EQ(encoded.error(), "error reading response body for url (" +
                                 server.url("/kelvora/ServerList.json") +
                                 "): the body exceeds the limit of 64 MiB");
}

// The expected bytes come from running transform_server_list and encode_server_list directly on
// the same document, so the fetch path is checked against them at scale rather than against fixed
// bytes.
TEST(ServerListFetch, TenThousandServers) {
  set_characters_count("7|4001,3");
  Json doc{{"servers", Json::array()}};
  for (int id = 0; id < 10000; ++id) {
    doc["servers"].push_back(Json{{"id", id},
                                  {"available", id % 2},
                                  {"name", "Server " + std::to_string(id)},
                                  {"title", "Title"},
                                  {"population", "Low"},
                                  {"host", "h" + std::to_string(id) + ".example.com"},
                                  {"category", "PvE"},
                                  {"queue", "Q"},
                                  {"port", 7801}});
  }
  Result<ServerList> list = transform_server_list(doc);
  ASSERT_TRUE(list);
  Bytes expected;
  encode_server_list(*list, expected);

  test::TestServer server;
  serve(server, 200, doc.dump());
  const Result<Bytes> encoded = fetch(server.url("/kelvora/ServerList.json"));
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_EQ(encoded->size(), expected.size());
  // Sizes are compared first, and the whole buffers through EXPECT_TRUE, which keeps a mismatch
  // from printing both vectors.
  EXPECT_TRUE(*encoded == expected);
}

}  // namespace
