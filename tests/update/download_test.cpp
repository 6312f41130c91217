/*
 * Tests update_file, download_all_files, update_file_within and readable_speed against an
 * in-process server. The Download fixture sets up three routes: /files/ serves a recorded body
 * with its length, /chunked/ serves it in timed pieces with no length, and /cut/ declares the full
 * length but sends only half. `record` stores content under a path and returns the FileInfo (path,
 * SHA-256, size, URL) the code under test receives. `update` and `download_all` start the server
 * on first use and pass the call through `run`. Each test then checks the result, the file below
 * the game folder, the logged download_progress events, and sometimes stdout or the server's
 * request count.
 */
#include "update/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "game_folder_fixture.h"
#include "support/hostile_replies.h"
#include "support/test_server.h"
#include "update/sha256_stream.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The hex SHA-256 that a FileInfo record carries as its expected hash.
std::string sha256_of(const std::string& content) {
  Sha256Stream digest;
  digest.update(content);
  return digest.finish_hex();
}

// Deterministic bytes, so a lost or misplaced piece changes the hash. For example, i = 1 gives
// 7919 >> 3 = 989, whose low byte, 221, is stored.
std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  return content;
}

// Keys come back in the object's iteration order, and the key-order check below compares that
// order exactly.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class Download : public GameFolderTest {
 protected:
  Download() : m_app(std::make_shared<RecordingApp>()) {
    m_window = m_app->window();
    // A file served with its length.
    m_server.get("/files/(.*)", [this](const httplib::Request& request, httplib::Response& reply) {
      // matches[1] is the regex capture after /files/, which is the recorded path. An unknown path
      // gets a 404 with an HTML body, which the hash-mismatch test then receives as if it were the
      // file.
      auto found = m_files.find(request.matches[1]);
      if (found == m_files.end()) {
        reply.status = 404;
        reply.set_content("<html><body>404 Not Found</body></html>", "text/html");
        return;
      }
      reply.set_content(found->second, "application/octet-stream");
    });
    // The same without a declared length, in slow pieces.
    m_server.get("/chunked/(.*)",
                 [this](const httplib::Request& request, httplib::Response& reply) {
                   auto content = m_files.at(request.matches[1]);
                   reply.set_chunked_content_provider(
                       "application/octet-stream",
                       [content, pieces = m_pieces](std::size_t offset, httplib::DataSink& sink) {
                         // The piece size is size / pieces, at least 1. For example, 800,000 bytes
                         // in 10 pieces gives 80,000 bytes each.
                         auto piece = std::max<std::size_t>(1, content.size() / pieces);
                         // The provider is called once more at the end offset, and it finishes the
                         // chunked body there.
                         if (offset >= content.size()) {
                           sink.done();
                           return true;
                         }
                         // Every piece after the first waits 40 ms, so ten pieces span about 360
                         // ms.
                         if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
                         auto length = std::min(piece, content.size() - offset);
                         return sink.write(content.data() + offset, length);
                       });
                 });
    // Declares the whole length, sends half, and hangs up.
    m_server.get("/cut/(.*)", [this](const httplib::Request& request, httplib::Response& reply) {
      auto content = m_files.at(request.matches[1]);
      // Giving the full size declares it as the length. Returning false on the second call ends
      // the body early: a 200,000-byte record sends 100,000 bytes and stops.
      reply.set_content_provider(
          content.size(), "application/octet-stream",
          [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            return sink.write(content.data(), content.size() / 2);
          });
    });
  }

  FileInfo record(const std::string& path, const std::string& content,
                  const std::string& route = "/files/") {
    m_files[path] = content;
    // The route is part of the URL, so one record can be served by any of the three routes.
    return FileInfo{path, sha256_of(content), content.size(), m_server.url(route + path)};
  }

  Result<std::uint64_t> update(const FileInfo& file, std::uint64_t total_files = 1,
                               std::uint64_t index = 1, std::uint64_t total_size = 0,
                               std::uint64_t downloaded_size = 0) {
    // The server starts lazily, so a test can still add routes such as /endless after
    // construction, before its first download.
    if (!m_started) {
      m_server.start();
      m_started = true;
    }
    return run(update_file(m_app, m_window, file, total_files, index,
                           total_size == 0 ? file.size : total_size, downloaded_size));
  }
  Result<std::vector<std::uint64_t>> download_all(std::vector<FileInfo> files) {
    if (!m_started) {
      m_server.start();
      m_started = true;
    }
    return run(download_all_files(m_app, m_window, std::move(files)));
  }
  std::vector<EmittedEvent> progress_events() const {
    return m_window->log().events("download_progress");
  }

  std::shared_ptr<RecordingApp> m_app;
  std::shared_ptr<RecordingWindow> m_window;
  test::TestServer m_server;
  std::map<std::string, std::string> m_files;
  std::size_t m_pieces = 8;
  bool m_started = false;
};

TEST_F(Download, WritesTheFileBelowTheGameFolderAndEndsWithTheFullEvent) {
  // 3 MiB plus 17 bytes, which is 3,145,745 bytes.
  auto content = patterned((3 << 20) + 17);
  auto file = record("KVGame/CookedPC/Maps/map.upk", content);
  write_game_file(file.path, "old content");
  ::testing::internal::CaptureStdout();
  // File 2 of 4, with a job total of 10,000,000 bytes and 1000 bytes already downloaded before
  // this file, so the end count is 1000 + 3,145,745.
  auto received = update(file, 4, 2, 10'000'000, 1000);
  auto printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(*received, content.size());
  EXPECT_EQ(read_file(game() / file.path), content);

  auto events = progress_events();
  ASSERT_GE(events.size(), 2u);
  // The second-to-last event is the one sent as the file completes; the last is the final event,
  // whose speed is 0.
  auto& completing = events[events.size() - 2].payload;
  EXPECT_EQ(
      keys_of(completing),
      (std::vector<std::string>{"file_name", "progress", "speed", "downloaded_bytes", "total_bytes",
                                "total_files", "elapsed_time", "current_file_index"}));
  EXPECT_EQ(completing.at("file_name"), file.path);
  EXPECT_DOUBLE_EQ(completing.at("progress").get<double>(), 100.0);
  // The completing event's speed equals the file size, which the console shows as 3,145,745 /
  // 1,048,576 = 3.00 MB/s.
  EXPECT_EQ(completing.at("speed").get<double>(), static_cast<double>(content.size()));
  EXPECT_EQ(completing.at("downloaded_bytes"), 1000 + content.size());
  EXPECT_EQ(completing.at("total_bytes"), 10'000'000);
  EXPECT_EQ(completing.at("total_files"), 4);
  EXPECT_EQ(completing.at("current_file_index"), 2);
  auto& final_event = events.back().payload;
  EXPECT_EQ(final_event.at("progress").get<double>(), 100.0);
  EXPECT_EQ(final_event.at("speed").get<double>(), 0.0);
  EXPECT_EQ(final_event.at("downloaded_bytes"), 1000 + content.size());

  EXPECT_THAT(printed, StartsWith("Downloading file: " + file.path + "\n"));
  EXPECT_THAT(printed, HasSubstr("Current file: " + file.path +
                                 ", Download speed: 3.00 MB/s, "
                                 "Progress: 100.00%\n"));
  EXPECT_THAT(printed, HasSubstr("\nFile download completed: " + file.path + "\n"));
}

TEST_F(Download, AnEmptyFileSendsOnlyTheFinalEvent) {
  auto received = update(record("Data/empty.dat", ""));
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(*received, 0u);
  EXPECT_EQ(read_file(game() / "Data/empty.dat"), "");
  auto events = progress_events();
  // An empty body produces no data events, only the final one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.at("progress").get<double>(), 100.0);
}

TEST_F(Download, WithoutADeclaredLengthTheRecordsSizeIsTheTotalAndEventsAreThrottled) {
  auto content = patterned(800'000);
  m_pieces = 10;
  auto file = record("Data/slow.pak", content, "/chunked/");
  auto received = update(file);
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(read_file(game() / file.path), content);

  // Ten pieces 40 ms apart: the 100 ms rule lets only some through, plus the piece that
  // completes the record's size and the final event.
  auto events = progress_events();
  // At least the throttled events plus the completing and final ones. Fewer than nine, because ten
  // pieces 40 ms apart cannot all pass.
  ASSERT_GE(events.size(), 3u);
  EXPECT_LT(events.size(), 9u);
  double previous = -1;
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    auto elapsed = events[i].payload.at("elapsed_time").get<double>();
    // 0.099 rather than 0.1 leaves room for rounding in the reported elapsed time.
    if (previous >= 0) EXPECT_GE(elapsed - previous, 0.099);
    EXPECT_LT(events[i].payload.at("progress").get<double>(), 100.0);
    previous = elapsed;
  }
  EXPECT_DOUBLE_EQ(events[events.size() - 2].payload.at("progress").get<double>(), 100.0);
}

TEST_F(Download, ABodyThatIsNotTheFileFailsTheHashCheckAndStaysOnDisk) {
  // The URL names a path that is not recorded, so the server answers 404. The status alone does
  // not fail the download: the HTML body is written and only the hash check fails.
  auto missing = FileInfo{"Data/missing.pak", sha256_of("x"), 1, m_server.url("/files/nothing")};
  auto received = update(missing);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error(), "Hash mismatch for file: Data/missing.pak");
  EXPECT_EQ(read_file(game() / "Data/missing.pak"), "<html><body>404 Not Found</body></html>");
  EXPECT_TRUE(progress_events().back().payload.at("progress").get<double>() > 0);

  auto upper = record("Data/upper.pak", "content");
  // An upper-case hex digest counts as a mismatch, so the comparison is case-sensitive.
  for (auto& c : upper.hash) c = static_cast<char>(std::toupper(c));
  received = update(upper);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error(), "Hash mismatch for file: Data/upper.pak");
}

TEST_F(Download, AServerThatStopsMidBodyFailsWithTheClientsText) {
  auto content = patterned(200'000);
  auto file = record("Data/cut.pak", content, "/cut/");
  auto received = update(file);
  ASSERT_FALSE(received);
  EXPECT_FALSE(received.error().empty());
  EXPECT_THAT(received.error(), ::testing::Not(StartsWith("Hash mismatch")));
  // file_size would throw if the file were missing, so the partial file exists, and it holds at
  // most the half the server sent.
  EXPECT_LE(std::filesystem::file_size(game() / file.path), content.size() / 2);
}

TEST_F(Download, PathsLeavingTheGameFolderAreRefusedBeforeAnythingHappens) {
  // Parent traversal, a POSIX absolute path, a drive letter, and backslash traversal must each be
  // refused.
  for (const char* path : {"../outside.pak", "Data/../../outside.pak", "/tmp/wrenfall-evil",
                           "C:/Windows/evil.dll", "Data\\..\\..\\evil"}) {
    auto file = record(path, "evil");
    auto received = update(file);
    ASSERT_FALSE(received) << path;
    EXPECT_EQ(received.error(), std::string("Refusing to write outside the game folder: ") + path);
  }
  // Refusal comes before any request or event: the server saw nothing and the game folder stays
  // empty.
  EXPECT_EQ(m_server.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(root() / "outside.pak"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/wrenfall-evil"));
  EXPECT_TRUE(std::filesystem::is_empty(game()));
  EXPECT_TRUE(m_window->log().events().empty());
}

TEST_F(Download, SettingsAndConnectionErrorsAreTheAnswer) {
  auto file = record("Data/a.pak", "a");
  // A refused connection fails the download, and the error names the host. The existing file keeps
  // its content.
  file.url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/a.pak";
  write_game_file("Data/a.pak", "kept");
  auto received = update(file);
  ASSERT_FALSE(received);
  EXPECT_THAT(received.error(), HasSubstr("127.0.0.1"));
  EXPECT_EQ(read_file(game() / "Data/a.pak"), "kept");

  // Without the config file the next call fails with a settings error, so the settings are read on
  // every call.
  std::filesystem::remove(root() / "kelvora_config.ini");
  received = update(record("Data/b.pak", "b"));
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error(), "Config file not found");
}

TEST_F(Download, DownloadsOverHttps) {
  // Verification succeeds only because SSL_CERT_FILE names the test CA, which the server
  // constructor arranges.
  test::TestServer secure(test::Scheme::Https);
  secure.get("/f", [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content("secure", "application/octet-stream");
  });
  secure.start();
  auto received = update(FileInfo{"Data/s.pak", sha256_of("secure"), 6, secure.url("/f")});
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(read_file(game() / "Data/s.pak"), "secure");
}

TEST_F(Download, AllFilesOneAfterAnotherUntilTheFirstFailure) {
  // An empty list succeeds with no sizes and still emits one download_complete event with a null
  // payload.
  auto empty = download_all({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  ASSERT_EQ(m_window->log().events("download_complete").size(), 1u);
  EXPECT_TRUE(m_window->log().events("download_complete")[0].payload.is_null());

  auto first = record("A/first.pak", patterned(5000));
  auto second = record("A/second.pak", "second");
  // The wrong hash makes the second file fail. The third is never fetched, and no second
  // download_complete is emitted.
  second.hash = sha256_of("something else");
  auto third = record("A/third.pak", "third");
  auto failed = download_all({first, second, third});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Hash mismatch for file: A/second.pak");
  EXPECT_EQ(read_file(game() / "A/first.pak"), m_files["A/first.pak"]);
  EXPECT_FALSE(std::filesystem::exists(game() / "A/third.pak"));
  EXPECT_EQ(m_window->log().events("download_complete").size(), 1u);
  for (auto& event : progress_events()) {
    auto& payload = event.payload;
    EXPECT_EQ(payload.at("total_files"), 3);
    // total_bytes sums every record, even those never reached: 5000 + 6 + 5 = 5011.
    EXPECT_EQ(payload.at("total_bytes"), first.size + second.size + third.size);
    if (payload.at("file_name") == second.path) {
      EXPECT_EQ(payload.at("current_file_index"), 2);
      // The second file's count starts from the first file's 5000 bytes, plus its own 6.
      EXPECT_EQ(payload.at("downloaded_bytes"), 5000 + 6);
    }
  }

  second.hash = sha256_of("second");
  auto all = download_all({first, second, third});
  ASSERT_TRUE(all) << all.error();
  // The sizes come back per file, in list order.
  EXPECT_EQ(*all, (std::vector<std::uint64_t>{5000, 6, 5}));
  EXPECT_EQ(m_window->log().events("download_complete").size(), 2u);
}

TEST_F(Download, ABodyFarPastTheRecordIsCutAndADeclaredOneIsRefusedBeforeTheFileIsOpened) {
  // The record's 16 bytes plus a 64 MiB allowance, 67,108,880 bytes, which is the figure in both
  // error texts.
  constexpr std::uint64_t limit = 16 + (64 << 20);
  m_server.get("/endless", [](const httplib::Request&, httplib::Response& reply) {
    test::reply_without_end(reply);
  });
  m_server.get("/declared", [](const httplib::Request&, httplib::Response& reply) {
    test::reply_without_end(reply, limit + 1);
  });
  write_game_file("Data/endless.pak", "old");
  write_game_file("Data/declared.pak", "old");
  const std::string hash = sha256_of(std::string(16, 'z'));

  auto endless = update(FileInfo{"Data/endless.pak", hash, 16, m_server.url("/endless")});
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "error reading response body for url (" + m_server.url("/endless") +
                                 "): the body exceeds the limit of 67108880 bytes");
  // What arrived before the cut stays, as after any failure.
  auto kept = std::filesystem::file_size(game() / "Data/endless.pak");
  EXPECT_LE(kept, limit);
  // The cut lands within 1 MiB below the limit, so the body is checked while streaming rather than
  // only at the end.
  EXPECT_GE(kept, limit - (1 << 20));

  auto declared = update(FileInfo{"Data/declared.pak", hash, 16, m_server.url("/declared")});
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error(), "error reading response body for url (" + m_server.url("/declared") +
                                  "): the declared length of 67108881 bytes exceeds the limit of "
                                  "67108880 bytes");
  // The too-long declared length is refused before the file is opened, so the old content
  // survives.
  EXPECT_EQ(read_file(game() / "Data/declared.pak"), "old");

  // Somewhat longer than the record is still written, and fails only its hash check.
  auto longer = record("Data/longer.pak", patterned(5000), "/chunked/");
  // A 5000-byte body against a 16-byte record is within the allowance. It is written in full,
  // fails only the hash, and its progress exceeds 100%.
  longer.size = 16;
  longer.hash = sha256_of(m_files["Data/longer.pak"].substr(0, 16));
  auto received = update(longer);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error(), "Hash mismatch for file: Data/longer.pak");
  EXPECT_EQ(read_file(game() / "Data/longer.pak"), m_files["Data/longer.pak"]);
  EXPECT_GT(progress_events().back().payload.at("progress").get<double>(), 100.0);
}

TEST_F(Download, AServerThatFallsSilentEndsTheDownloadAndWhatCameStays) {
  using namespace std::chrono_literals;
  // The default stall limit is 30 s; the fetches below use 200 ms to keep the test fast.
  EXPECT_EQ(DownloadBounds{}.stall_limit, 30s);

  test::HeadThenSilence silence;
  m_server.get("/silent", [&silence](const httplib::Request&, httplib::Response& reply) {
    silence.reply(reply, std::string(1000, 's'));
  });
  // Started by hand because `fetch` calls `run` directly, bypassing `update`.
  m_server.start();
  m_started = true;
  test::SilentServer accepts_only;
  write_game_file("Data/silent.pak", "old");
  write_game_file("Data/unanswered.pak", "old");
  auto fetch = [this](const std::string& path, const std::string& url) {
    return run(update_file_within(DownloadBounds{200ms}, m_app, m_window,
                                  FileInfo{path, sha256_of("x"), 5000, url}, 1, 1, 5000, 0));
  };

  auto silent = fetch("Data/silent.pak", m_server.url("/silent"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "error reading response body for url (" + m_server.url("/silent") +
                                "): nothing received for 200 ms");
  // The 1000 bytes that arrived before the silence stay on disk.
  EXPECT_EQ(read_file(game() / "Data/silent.pak"), std::string(1000, 's'));

  auto unanswered = fetch("Data/unanswered.pak", accepts_only.url("/f"));
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(), "error sending request for url (" + accepts_only.url("/f") +
                                    "): nothing received for 200 ms");
  // SilentServer accepts but never answers, so the failure comes while sending the request and the
  // file is never touched.
  EXPECT_EQ(read_file(game() / "Data/unanswered.pak"), "old");
}

TEST(ReadableSpeed, UsesTheLargestUnitUpToGigabytes) {
  // Units step by 1024 and show two decimals. 1,048,575 is just below 1 MiB and so reads 1024.00
  // KB. GB is the largest unit, so 2 TiB reads 2048.00 GB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.00 B"},           {1023, "1023.00 B"},           {1024, "1.00 KB"},
      {1536, "1.50 KB"},       {1048575, "1024.00 KB"},       {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"}, {2199023255552, "2048.00 GB"},
  };
  for (auto& [speed, expected] : cases) EXPECT_EQ(readable_speed(speed), expected) << speed;
}

}  // namespace
