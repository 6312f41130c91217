// The floor of the file check: the least work that examining the files of an installation
// takes on this machine, done as plainly and as fast as it can be, with one thread per core.
//
//   update_file_floor stat LIST HASH_FILE   reads HASH_FILE whole, then stats every file
//   update_file_floor hash LIST             opens, reads and hashes (SHA-256) every file
//
// LIST holds one path a line. Prints the seconds that the work took; reading the list and
// starting the program are not counted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

namespace {

constexpr std::size_t BATCH = 64;
constexpr std::size_t PAGE = 4096;
constexpr std::size_t READ_PIECE = 256 << 10;
constexpr std::uint64_t CLAIM_BYTES = 1 << 20;

bool read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  std::vector<char> content(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    ssize_t count = ::read(fd, content.data() + filled, content.size() - filled);
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
    if (filled == content.size()) content.resize(content.size() * 2);
  }
  ::close(fd);
  return true;
}

void stat_files(const std::vector<std::string>& paths, std::atomic<std::size_t>& next) {
  struct stat info;
  for (;;) {
    std::size_t begin = next.fetch_add(BATCH);
    if (begin >= paths.size()) return;
    for (std::size_t i = begin; i < std::min(paths.size(), begin + BATCH); ++i) {
      (void)::stat(paths[i].c_str(), &info);
    }
  }
}

// Read a piece at a time into a buffer that starts on a page boundary: on some cores the
// kernel copies into one that starts a few bytes past a boundary, as a large block of the
// allocator does, at a quarter of the speed.
void hash_files(const std::vector<std::string>& paths, std::atomic<std::size_t>& next) {
  std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
      static_cast<unsigned char*>(std::aligned_alloc(PAGE, READ_PIECE)), &std::free);
  EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Each claim takes about a megabyte of files, judged by the files of the last claim: one
  // large file at a time, so that no thread is left with several, and small ones many at a
  // time, so that the threads do not queue for the counter.
  std::size_t claim = 1;
  for (;;) {
    std::size_t begin = next.fetch_add(claim);
    if (begin >= paths.size()) break;
    const std::size_t end = std::min(paths.size(), begin + claim);
    std::uint64_t bytes = 0;
    for (std::size_t i = begin; i < end; ++i) {
      int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      EVP_DigestInit_ex(context, method, nullptr);
      for (;;) {
        ssize_t count = ::read(fd, buffer.get(), READ_PIECE);
        if (count <= 0) break;
        EVP_DigestUpdate(context, buffer.get(), static_cast<std::size_t>(count));
        bytes += static_cast<std::uint64_t>(count);
      }
      EVP_DigestFinal_ex(context, digest, &length);
      ::close(fd);
    }
    const std::uint64_t per_file = std::max<std::uint64_t>(1, bytes / (end - begin));
    claim = static_cast<std::size_t>(std::clamp<std::uint64_t>(CLAIM_BYTES / per_file, 1, BATCH));
  }
  EVP_MD_CTX_free(context);
  EVP_MD_free(method);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s stat|hash LIST [HASH_FILE]\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  std::vector<std::string> paths;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) paths.push_back(line);

  auto start = std::chrono::steady_clock::now();
  if (mode == "stat" && (argc < 4 || !read_whole(argv[3]))) return 1;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
    threads.emplace_back(
        [&] { mode == "stat" ? stat_files(paths, next) : hash_files(paths, next); });
  }
  for (auto& thread : threads) thread.join();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", elapsed.count());
  return 0;
}
