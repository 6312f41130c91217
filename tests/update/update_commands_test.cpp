// The update commands as the pages reach them: through the dispatcher, with their
// arguments read from the call and their events sent to the invoking window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game_folder_fixture.h"
#include "support/test_server.h"
#include "update/sha256_stream.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Combines a game folder with an app that takes commands by name through call and logs the events
// sent to it and to its window, plus a local server that serves one file.
class UpdateCommands : public GameFolderTest {
 protected:
  UpdateCommands() {
    // The server answers with the 12 bytes of "content of a", and it is started in the constructor
    // so every test can fetch the file.
    m_server.get("/files/a.pak", [](const httplib::Request&, httplib::Response& reply) {
      reply.set_content("content of a", "application/octet-stream");
    });
    m_server.start();
  }
  // The hash is the SHA-256 of the same 12 bytes the server sends, so a download of this record
  // matches it; the size is that byte count.
  Json record() const {
    Sha256Stream digest;
    digest.update("content of a");
    return Json{{"path", "Data/a.pak"},
                {"hash", digest.finish_hex()},
                {"size", 12},
                {"url", m_server.url("/files/a.pak")}};
  }

  std::shared_ptr<RecordingApp> m_app = std::make_shared<RecordingApp>();
  test::TestServer m_server;
};

TEST_F(UpdateCommands, UpdateFileReadsItsArgumentsAndAnswersTheBytesReceived) {
  // downloadedSize is 0 and totalSize is 12, so the one file is the whole transfer.
  auto settlement = m_app->call("update_file", {{"fileInfo", record()},
                                                {"totalFiles", 1},
                                                {"currentFileIndex", 1},
                                                {"totalSize", 12},
                                                {"downloadedSize", 0}});
  ASSERT_TRUE(settlement.resolved()) << settlement;
  EXPECT_EQ(settlement.value, 12);
  EXPECT_EQ(read_file(game() / "Data/a.pak"), "content of a");
  EXPECT_FALSE(m_app->window()->log().events("download_progress").empty());
  // Progress events go to the window that made the call; the app-wide log must stay empty.
  EXPECT_TRUE(m_app->log().events().empty()) << "events go to the invoking window only";
}

TEST_F(UpdateCommands, AnArgumentErrorStartsNoDownload) {
  // totalFiles, totalSize and downloadedSize are all missing, and the rejection names totalFiles.
  auto settlement = m_app->call("update_file", {{"fileInfo", record()}, {"currentFileIndex", 1}});
  ASSERT_TRUE(settlement.rejected());
  EXPECT_EQ(settlement.error_text(),
            "invalid args `totalFiles` for command `update_file`: command update_file missing "
            "required key totalFiles");
  // No request reached the server, so the arguments are read before any download starts.
  EXPECT_EQ(m_server.request_count(), 0u);
  EXPECT_TRUE(m_app->window()->log().events().empty());
}

TEST_F(UpdateCommands, DownloadAllFilesAnswersOneCountPerRecord) {
  // Two identical records give one byte count each, [12,12], and a single download_complete event
  // for the whole call.
  auto settlement = m_app->call("download_all_files", {{"filesToUpdate", {record(), record()}}});
  ASSERT_TRUE(settlement.resolved()) << settlement;
  EXPECT_EQ(settlement.value, Json::parse("[12,12]"));
  EXPECT_EQ(m_app->window()->log().events("download_complete").size(), 1u);

  // An empty list resolves to an empty array rather than failing.
  settlement = m_app->call("download_all_files", {{"filesToUpdate", Json::array()}});
  ASSERT_TRUE(settlement.resolved()) << settlement;
  EXPECT_EQ(settlement.value, Json::array());
}

TEST_F(UpdateCommands, GenerateHashFileAnswersItsSummary) {
  write_game_file("Data/a.pak", "a");
  auto settlement = m_app->call("generate_hash_file");
  ASSERT_TRUE(settlement.resolved()) << settlement;
  // Only the start is compared, because the summary ends with a time that varies from run to run.
  EXPECT_THAT(settlement.value.get<std::string>(),
              StartsWith("Hash file generated successfully. Processed 1 files with a total size "
                         "of 1 bytes in "));
  EXPECT_EQ(m_app->window()->log().events("hash_file_progress").size(), 1u);
}

// Through the compiled-in hash-file address (this test runs in a network namespace of its
// own): what a player sees is the list of files to fetch and whether an update is due.
TEST_F(UpdateCommands, TheFileCheckCommandsAnswerWhatTheGameFolderLacks) {
  // Serves a hash file that lists the one record, at the port and path the file check commands
  // fetch from.
  test::TestServer service(test::Scheme::Http, 8080);
  service.get("/public/files/hash-file.json",
              [this](const httplib::Request&, httplib::Response& reply) {
                reply.set_content(Json{{"files", {record()}}}.dump(), "application/json");
              });
  service.start();

  auto files = m_app->call("get_files_to_update");
  ASSERT_TRUE(files.resolved()) << files;
  EXPECT_EQ(files.value, Json::array({record()}));
  auto required = m_app->call("check_update_required");
  ASSERT_TRUE(required.resolved()) << required;
  EXPECT_EQ(required.value, true);

  // Once the game file holds the record's bytes, nothing is listed and no update is due.
  write_game_file("Data/a.pak", "content of a");
  files = m_app->call("get_files_to_update");
  ASSERT_TRUE(files.resolved()) << files;
  EXPECT_EQ(files.value, Json::array());
  required = m_app->call("check_update_required");
  ASSERT_TRUE(required.resolved()) << required;
  EXPECT_EQ(required.value, false);
}

}  // namespace
