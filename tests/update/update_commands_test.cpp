// The update commands as the pages reach them: through the dispatcher, with their
// arguments read from the call and their events sent to the invoking window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game_folder_fixture.h"
#include "support/test_server.h"
#include "update/file_hash.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class UpdateCommands : public GameFolderTest {
 protected:
  UpdateCommands() {
    m_server.get("/files/a.pak", [](const httplib::Request&, httplib::Response& reply) {
      reply.set_content("content of a", "application/octet-stream");
    });
    m_server.start();
  }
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
  auto settlement = m_app->call("update_file", {{"fileInfo", record()},
                                                {"totalFiles", 1},
                                                {"currentFileIndex", 1},
                                                {"totalSize", 12},
                                                {"downloadedSize", 0}});
  ASSERT_TRUE(settlement.resolved()) << settlement;
  EXPECT_EQ(settlement.value, 12);
  EXPECT_EQ(read_file(game() / "Data/a.pak"), "content of a");
  EXPECT_FALSE(m_app->window()->log().events("download_progress").empty());
  EXPECT_TRUE(m_app->log().events().empty()) << "events go to the invoking window only";
}

TEST_F(UpdateCommands, AnArgumentErrorStartsNoDownload) {
  auto settlement = m_app->call("update_file", {{"fileInfo", record()}, {"currentFileIndex", 1}});
  ASSERT_TRUE(settlement.rejected());
  EXPECT_EQ(settlement.error_text(),
            "invalid args `totalFiles` for command `update_file`: command update_file missing "
            "required key totalFiles");
  EXPECT_EQ(m_server.request_count(), 0u);
  EXPECT_TRUE(m_app->window()->log().events().empty());
}

TEST_F(UpdateCommands, DownloadAllFilesAnswersOneCountPerRecord) {
  auto settlement = m_app->call("download_all_files", {{"filesToUpdate", {record(), record()}}});
  ASSERT_TRUE(settlement.resolved()) << settlement;
  EXPECT_EQ(settlement.value, Json::parse("[12,12]"));
  EXPECT_EQ(m_app->window()->log().events("download_complete").size(), 1u);

  settlement = m_app->call("download_all_files", {{"filesToUpdate", Json::array()}});
  ASSERT_TRUE(settlement.resolved()) << settlement;
  EXPECT_EQ(settlement.value, Json::array());
}

TEST_F(UpdateCommands, GenerateHashFileAnswersItsSummary) {
  write_game_file("Data/a.pak", "a");
  auto settlement = m_app->call("generate_hash_file");
  ASSERT_TRUE(settlement.resolved()) << settlement;
  EXPECT_THAT(settlement.value.get<std::string>(),
              StartsWith("Hash file generated successfully. Processed 1 files with a total size "
                         "of 1 bytes in "));
  EXPECT_EQ(m_app->window()->log().events("hash_file_progress").size(), 1u);
}

TEST_F(UpdateCommands, TheFileCheckCommandsAreRegistered) {
  // The service's address is compiled in; whatever answers there, each call settles
  // with the check's own answer or error.
  for (const char* command : {"get_files_to_update", "check_update_required"}) {
    auto settlement = m_app->call(command);
    if (settlement.rejected()) {
      EXPECT_THAT(settlement.error_text(), ::testing::Not(HasSubstr("not found"))) << command;
    }
  }
}

}  // namespace
