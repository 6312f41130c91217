/*
 * Checks the Credentials store. A fresh one holds empty texts, set_credentials replaces all five
 * texts byte for byte, and set_lang leaves the others alone. CREDENTIALS() yields one shared store
 * even when first reached from several threads at once, and readers never see a ticket half
 * replaced.
 */
#include "kelvoralib/credentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Credentials, StartEmpty) {
  const Credentials fresh;
  EXPECT_EQ(fresh.get_account_name(), "");
  EXPECT_EQ(fresh.get_characters_count(), "");
  EXPECT_EQ(fresh.get_ticket(), "");
  EXPECT_EQ(fresh.get_lang(), "");
  EXPECT_EQ(fresh.get_game_path(), "");
}

TEST(Credentials, EachGetterReturnsItsOwnTextByteForByte) {
  // The explicit length keeps the embedded zero byte, where the plain char-pointer constructor
  // would stop.
  const std::string not_utf8("\xFF\x00z", 3);
  set_credentials("12345", "7|4001,3", not_utf8, "", "C:\\Games\\Kelvora\\Binaries\\Kelvora.exe");
  EXPECT_EQ(get_account_name(), "12345");
  EXPECT_EQ(get_characters_count(), "7|4001,3");
  EXPECT_EQ(get_ticket(), not_utf8);
  EXPECT_EQ(get_lang(), "");
  EXPECT_EQ(get_game_path(), "C:\\Games\\Kelvora\\Binaries\\Kelvora.exe");

  // The copy taken before the next set must keep the old ticket.
  const std::string earlier = get_ticket();
  set_credentials("2", "", "new-ticket", "FRA", "");
  EXPECT_EQ(get_account_name(), "2");
  EXPECT_EQ(get_characters_count(), "");
  EXPECT_EQ(get_ticket(), "new-ticket");
  EXPECT_EQ(get_lang(), "FRA");
  EXPECT_EQ(get_game_path(), "");
  EXPECT_EQ(earlier, not_utf8);

  set_lang("GER");
  EXPECT_EQ(get_lang(), "GER");
  EXPECT_EQ(get_ticket(), "new-ticket");
}

TEST(Credentials, ThreadsRacingToTheFirstUseShareOneStore) {
  std::vector<std::thread> threads;
  std::vector<const Credentials*> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &CREDENTIALS(); });
  }
  for (auto& thread : threads) thread.join();
  for (const Credentials* store : seen) EXPECT_EQ(store, &CREDENTIALS());
}

// The two tickets differ in letter and in length, so any mix of them matches neither and counts as
// torn.
TEST(Credentials, ReadersSeeWholeTextsWhileAWriterReplacesThem) {
  const std::string a(1000, 'a'), b(2000, 'b');
  Credentials store;
  store.set_ticket(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) store.set_ticket(i % 2 ? a : b);
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      // Readers poll until the writer has finished its 2000 replacements.
      while (!stop) {
        const std::string seen = store.get_ticket();
        if (seen != a && seen != b) ++torn;
      }
    });
  }
  writer.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
