#include "runtime/atomic_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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

// A writer killed before its commit cannot remove its own file; the next save of the same file
// removes it once that writer's process is gone, and leaves those of running writers alone.
TEST(AtomicFileWriter, TheNextSaveRemovesTemporariesOfWritersThatNoLongerRun) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), live = std::to_string(::getppid());

  TemporaryFolder folder;
  auto target = folder.write("settings.ini", "old");
  folder.write(".settings.ini." + dead + "-0.tmp", "half");
  folder.write(".settings.ini." + dead + "-17.tmp", "half");
  folder.write(".settings.ini." + live + "-3.tmp", "being written");
  folder.write(".other.ini." + dead + "-0.tmp", "another file's");
  folder.write(".settings.ini.backup-0.tmp", "not a writer's");

  ASSERT_TRUE(replace_file_contents(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / (".settings.ini." + dead + "-0.tmp")));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / (".settings.ini." + dead + "-17.tmp")));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / (".settings.ini." + live + "-3.tmp")));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / (".other.ini." + dead + "-0.tmp")));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / ".settings.ini.backup-0.tmp"));
  EXPECT_EQ(entries_in(folder.path()), 4u);
}

}  // namespace
