/*
 * Exercises FileReadRing::read_all, which reads a batch of files into caller buffers and stores in
 * each Read either the byte count or a negative errno. The files are named relative to a directory
 * descriptor. The cases cover empty, shorter, exact and longer files, a nested path, a missing
 * name, a directory and a pipe. The batch runs repeatedly so that the ring's slots are reused, and
 * a batch one larger than MOST_AT_ONCE must be refused as a whole.
 */
#include "runtime/file_read_ring.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace {

struct Case {
  std::string name;
  std::size_t capacity;
  ssize_t result;
  std::string content;
};

TEST(FileReadRing, ReadsEachFileFromItsStartOrSaysWhyNot) {
  auto* ring = FileReadRing::for_this_thread();
  if (ring == nullptr) GTEST_SKIP() << "the kernel offers this process no submission ring";
  TemporaryFolder folder;
  std::string long_text(300, 'l');
  folder.write("empty", "");
  folder.write("small", "small");
  folder.write("exact", std::string(100, 'e'));
  folder.write("long", long_text);
  folder.write("sub/nested", "nested");
  std::filesystem::create_directory(folder.path() / "folder");
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  int folder_fd = ::open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder_fd, 0);

  // result is what read_all must store: the bytes read, or minus the errno. "long" asks for 100 of
  // its 300 bytes and gets the first 100, so every read starts at offset zero.
  const std::vector<Case> cases = {
      {"empty", 1, 0, ""},
      {"small", 6, 5, "small"},
      {"exact", 100, 100, std::string(100, 'e')},
      {"long", 100, 100, long_text.substr(0, 100)},
      {"sub/nested", 7, 6, "nested"},
      {"missing", 8, -ENOENT, ""},
      {"folder", 8, -EISDIR, ""},
      // A pipe without a writer is opened without waiting and reads as empty.
      {"pipe", 8, 0, ""},
  };
  // Twice, so that the ring's places are used again, and once with as many files as one
  // submission holds.
  for (std::size_t copies : {std::size_t{1}, std::size_t{1}, FileReadRing::MOST_AT_ONCE / 8}) {
    // buffers, reads and expected stay index-aligned: the i-th Read writes into the i-th buffer
    // and is checked against the i-th case.
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<FileReadRing::Read> reads;
    std::vector<const Case*> expected;
    for (std::size_t copy = 0; copy < copies; ++copy) {
      for (const auto& c : cases) {
        buffers.emplace_back(c.capacity, 0);
        expected.push_back(&c);
      }
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // 12345 is the starting result, a value no case expects, so a Read that read_all left
      // untouched fails the comparison.
      reads.push_back(FileReadRing::Read{expected[i]->name.c_str(), buffers[i].data(),
                                         expected[i]->capacity, 12345});
    }
    ASSERT_TRUE(ring->read_all(folder_fd, reads));
    for (std::size_t i = 0; i < reads.size(); ++i) {
      SCOPED_TRACE(expected[i]->name + ", " + std::to_string(copies) + " copies");
      ASSERT_EQ(reads[i].result, expected[i]->result);
      if (reads[i].result > 0) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffers[i].data()),
                              static_cast<std::size_t>(reads[i].result)),
                  expected[i]->content);
      }
    }
  }
  // One Read past MOST_AT_ONCE makes read_all return false.
  std::vector<FileReadRing::Read> too_many(FileReadRing::MOST_AT_ONCE + 1);
  EXPECT_FALSE(ring->read_all(folder_fd, too_many));
  ::close(folder_fd);
}

}  // namespace
