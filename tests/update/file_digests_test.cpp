/*
 * Tests digest_files, which reads a list of files below a folder and hands each file's outcome to
 * a `done` callback in batches of listing positions paired with outcomes. The callbacks here guard
 * their shared state with a mutex. The first test checks that each batched outcome equals what
 * digest_file gives for that file alone. It covers stale listed sizes, an empty file, a pipe, a
 * link to a device, a missing path, a folder and an absolute /proc path. The second test checks
 * that a failing `done` ends the run and its error becomes the result.
 */
#include "update/file_digests.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "temporary_folder.h"

namespace {

// Sizes spread from 0 to 4999 bytes: i = 2 gives 74 bytes of 'c', and i = 0 gives an empty file.
std::string content_of(std::size_t i) {
  return std::string(i * 37 % 5000, static_cast<char>('a' + i % 26));
}

// Files written into a folder and listed for reading; the list's paths point into `names`.
struct Listed {
  // A deque keeps earlier strings in place when new ones are appended, so the `c_str()` pointers
  // kept in `files` stay valid; a vector could reallocate and leave them dangling.
  std::deque<std::string> names;
  std::vector<FileToDigest> files;

  void write(const TemporaryFolder& folder, std::string name, const std::string& content) {
    folder.write(name, content);
    // The listed size is the content's size at the time of writing.
    files.push_back(FileToDigest{names.emplace_back(std::move(name)).c_str(), content.size()});
  }
};

// The alternatives are compared first, since the `std::get` calls below would throw on a mismatch.
void expect_same(const DigestOutcome& got, const DigestOutcome& alone, const std::string& name) {
  ASSERT_EQ(got.index(), alone.index()) << name;
  if (auto* digest = std::get_if<FileDigest>(&alone)) {
    EXPECT_EQ(std::get<FileDigest>(got).hex, digest->hex) << name;
    EXPECT_EQ(std::get<FileDigest>(got).size, digest->size) << name;
  } else {
    EXPECT_EQ(std::get<FileDigestError>(got).failure, std::get<FileDigestError>(alone).failure)
        << name;
    EXPECT_EQ(std::get<FileDigestError>(got).text, std::get<FileDigestError>(alone).text) << name;
  }
}

// However the files are grouped and ordered for reading, each outcome is what reading that
// file alone gives, including for a file whose listed size is out of date and for what is
// not a regular file; and `done` hears of every file once.
TEST(DigestFiles, EachOutcomeIsWhatReadingTheFileAloneGives) {
  TemporaryFolder folder;
  Listed listed;
  for (std::size_t i = 0; i < 300; ++i)
    listed.write(folder, "Data/f" + std::to_string(i), content_of(i));
  auto& files = listed.files;
  folder.write("Data/large", std::string(300 << 10, 'L'));
  // Listed below as 5 bytes but holds 25, so the size actually read must win.
  folder.write("Data/grown", "grown since it was listed");
  // Listed below as 60 bytes but holds 6.
  folder.write("Data/shrunk", "shrunk");
  folder.write("Data/empty", "");
  ASSERT_EQ(::mkfifo((folder.path() / "Data/pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder.path() / "Data/zero");
  // Inserted at position 100 so the unusual entries sit among ordinary ones. "Data/gone" is never
  // written, "Data" is a folder, and the /proc path is absolute rather than relative to the
  // folder.
  files.insert(
      files.begin() + 100,
      {FileToDigest{"Data/large", 300 << 10}, FileToDigest{"Data/grown", 5},
       FileToDigest{"Data/shrunk", 60}, FileToDigest{"Data/empty", 0}, FileToDigest{"Data/pipe", 0},
       FileToDigest{"Data/zero", 0}, FileToDigest{"Data/gone", 3}, FileToDigest{"Data", 4096},
       FileToDigest{"/proc/self/status", 0}});

  std::vector<DigestOutcome> outcomes(files.size());
  std::mutex mutex;
  // Counts the reports per listing position, so a file reported twice or never shows up.
  std::vector<int> heard(files.size(), 0);
  auto digested = digest_files(
      folder.path(), files,
      [&](std::span<const std::size_t> numbers, std::span<DigestOutcome> got) -> Result<void> {
        std::lock_guard lock(mutex);
        for (std::size_t k = 0; k < numbers.size(); ++k) {
          ++heard[numbers[k]];
          outcomes[numbers[k]] = std::move(got[k]);
        }
        return ok();
      });
  ASSERT_TRUE(digested) << digested.error();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].path;
    EXPECT_EQ(heard[i], 1) << name;
    auto path = name.front() == '/' ? std::filesystem::path(name) : folder.path() / name;
    if (name == "/proc/self/status") {
      // Generated afresh at each reading: only that it was read to its end.
      ASSERT_TRUE(std::holds_alternative<FileDigest>(outcomes[i]));
      EXPECT_GT(std::get<FileDigest>(outcomes[i]).size, 0u);
      continue;
    }
    expect_same(outcomes[i], digest_file(path), name);
  }
  auto at = [&](const std::string& path) -> const DigestOutcome& {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i].path == std::string_view(path)) return outcomes[i];
    }
    throw std::runtime_error(path);
  };
  // 25 is the length of "grown since it was listed", not the listed 5.
  EXPECT_EQ(std::get<FileDigest>(at("Data/grown")).size, 25u);
  EXPECT_EQ(std::get<FileDigestError>(at("Data/pipe")).failure, DigestFailure::NotAFile);
  EXPECT_EQ(std::get<FileDigestError>(at("Data/zero")).failure, DigestFailure::NotAFile);
  EXPECT_EQ(std::get<FileDigestError>(at("Data/gone")).failure, DigestFailure::Open);
  // A folder opens, then fails at the read.
  EXPECT_EQ(std::get<FileDigestError>(at("Data")).failure, DigestFailure::Read);
}

TEST(DigestFiles, AFailureOfDoneStopsFurtherFilesAndIsTheAnswer) {
  TemporaryFolder folder;
  Listed listed;
  for (std::size_t i = 0; i < 2000; ++i) listed.write(folder, "f" + std::to_string(i), "x");
  auto& files = listed.files;
  std::mutex mutex;
  std::size_t heard = 0;
  auto digested = digest_files(
      folder.path(), files,
      [&](std::span<const std::size_t> numbers, std::span<DigestOutcome>) -> Result<void> {
        std::lock_guard lock(mutex);
        heard += numbers.size();
        // Every batch fails, so the run must stop after the first few.
        return fail("stop");
      });
  ASSERT_FALSE(digested);
  EXPECT_EQ(digested.error(), "stop");
  // Fewer reports than files shows that later files were not handed to `done`.
  EXPECT_LT(heard, files.size());
}

}  // namespace
