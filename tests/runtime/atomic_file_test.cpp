#include "runtime/atomic_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temporary_folder.h"

namespace {

// Written while it is made: the target changes only at the commit, a writer dropped before
// it leaves nothing behind, and a text past the early hand-over to the disk arrives whole.
TEST(AtomicFileWriter, TheTargetChangesOnlyAtTheCommit) {
  TemporaryFolder folder;
  auto target = folder.write("target.json", "old");
  {
    auto writer = AtomicFileWriter::open(target);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->append("abandoned"));
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries_in(folder.path()), 1u);

  std::string piece(1 << 20, 'x');
  std::string expected;
  auto writer = AtomicFileWriter::open(target);
  ASSERT_TRUE(writer);
  for (int i = 0; i < 9; ++i) {
    piece[0] = static_cast<char>('a' + i);
    ASSERT_TRUE(writer->append(piece));
    expected += piece;
  }
  EXPECT_EQ(read_file(target), "old");
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(read_file(target), expected);
  EXPECT_EQ(entries_in(folder.path()), 1u);

  auto nowhere = AtomicFileWriter::open(folder.path() / "gone" / "target.json");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory");
}

}  // namespace
