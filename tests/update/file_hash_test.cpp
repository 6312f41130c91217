#include "update/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "temporary_folder.h"

namespace {

std::string sha256sum_of(const std::filesystem::path& path) {
  return command_output("sha256sum '" + path.string() + "'").substr(0, 64);
}

std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return content;
}

TEST(FileSha256Hex, DigestsEqualSha256sumAcrossBufferBoundaries) {
  TemporaryFolder folder;
  const std::size_t mib = HASH_READ_BUFFER_SIZE;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{1025},
                           mib - 1, mib, mib + 1, 3 * mib + 7}) {
    auto file = folder.write("f" + std::to_string(size), patterned(size));
    auto digest = file_sha256_hex(file);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, sha256sum_of(file)) << "size " << size;
  }
}

TEST(FileSha256Hex, LargeFilesReadAheadGiveTheSameDigests) {
  TemporaryFolder folder;
  for (std::uint64_t size :
       {READ_AHEAD_FILE_SIZE, READ_AHEAD_FILE_SIZE + 4 * HASH_READ_BUFFER_SIZE + 3}) {
    auto file = folder.write("large", patterned(static_cast<std::size_t>(size)));
    auto outcome = stream_file_digest(file);
    ASSERT_TRUE(std::holds_alternative<FileDigest>(outcome)) << size;
    EXPECT_EQ(std::get<FileDigest>(outcome).hex, sha256sum_of(file)) << size;
    EXPECT_EQ(std::get<FileDigest>(outcome).size, size);
  }
  // A generated file of the system reads past the size its metadata gives.
  auto status = stream_file_digest("/proc/self/status");
  ASSERT_TRUE(std::holds_alternative<FileDigest>(status));
  EXPECT_GT(std::get<FileDigest>(status).size, 0u);
}

TEST(StreamDescriptorDigest, ALargeFileThatShrankEndsWhereItsContentEnds) {
  TemporaryFolder folder;
  // Read ahead in pieces at their own offsets: a piece that comes back short ends the file
  // there, and nothing after it is taken for content.
  auto content =
      patterned(static_cast<std::size_t>(READ_AHEAD_FILE_SIZE) + 5 * HASH_READ_BUFFER_SIZE / 2);
  auto file = folder.write("shrank", content);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat info;
  ASSERT_EQ(::fstat(fd, &info), 0);
  info.st_size += 9 * static_cast<off_t>(HASH_READ_BUFFER_SIZE);
  auto outcome = stream_descriptor_digest(fd, info);
  ::close(fd);
  ASSERT_TRUE(std::holds_alternative<FileDigest>(outcome));
  EXPECT_EQ(std::get<FileDigest>(outcome).hex, sha256sum_of(file));
  EXPECT_EQ(std::get<FileDigest>(outcome).size, content.size());
}

TEST(FileSha256Hex, EmptyFileIsTheDigestOfEmptyInputInLowerCase) {
  TemporaryFolder folder;
  auto digest = file_sha256_hex(folder.write("empty", ""));
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileSha256Hex, FailuresNameWhereTheyHappened) {
  TemporaryFolder folder;
  auto missing = file_sha256_hex(folder.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open file: No such file or directory");

  // Linux opens a folder for reading and refuses the read.
  auto directory = file_sha256_hex(folder.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Failed to read file: Is a directory");
}

TEST(StreamFileDigest, CountsTheBytesItRead) {
  TemporaryFolder folder;
  auto outcome = stream_file_digest(folder.write("f", patterned(5000)));
  ASSERT_TRUE(std::holds_alternative<FileDigest>(outcome));
  EXPECT_EQ(std::get<FileDigest>(outcome).size, 5000u);
}

}  // namespace
