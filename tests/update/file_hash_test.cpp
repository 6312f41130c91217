#include "update/file_hash.h"

#include <sys/stat.h>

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

// Around the reads' buffer (256 KiB), and from the size on which a file is read ahead
// (32 MiB, in pieces of 1 MiB).
TEST(FileSha256Hex, DigestsEqualSha256sumAcrossBufferBoundaries) {
  TemporaryFolder folder;
  const std::size_t buffer = 256 << 10, ahead = 32 << 20, piece = 1 << 20;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{1025}, buffer - 1, buffer,
        buffer + 1, 3 * buffer + 7, ahead, ahead + 4 * piece + 3}) {
    auto file = folder.write("f" + std::to_string(size), patterned(size));
    auto digest = file_sha256_hex(file);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, sha256sum_of(file)) << "size " << size;
  }
}

TEST(FileSha256Hex, EmptyFileIsTheDigestOfEmptyInputInLowerCase) {
  TemporaryFolder folder;
  auto digest = file_sha256_hex(folder.write("empty", ""));
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileSha256Hex, FailuresNameWhereTheyHappened) {
  TemporaryFolder folder;
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder.path() / "zero");
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {folder.path() / "missing", "Failed to open file: No such file or directory"},
      // Linux opens a folder for reading and refuses the read.
      {folder.path(), "Failed to read file: Is a directory"},
      // A pipe without a writer would hold the reader forever; /dev/zero never ends.
      {folder.path() / "pipe", "Failed to open file: Not a regular file"},
      {folder.path() / "zero", "Failed to open file: Not a regular file"},
  };
  for (const auto& [path, error] : cases) {
    auto digest = file_sha256_hex(path);
    ASSERT_FALSE(digest) << path;
    EXPECT_EQ(digest.error(), error) << path;
  }
}

}  // namespace
