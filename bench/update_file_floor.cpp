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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

namespace {

constexpr std::size_t BATCH = 64;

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

void hash_files(const std::vector<std::string>& paths, std::atomic<std::size_t>& next) {
  static thread_local std::vector<unsigned char> buffer(1 << 20);
  EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (;;) {
    std::size_t begin = next.fetch_add(BATCH);
    if (begin >= paths.size()) break;
    for (std::size_t i = begin; i < std::min(paths.size(), begin + BATCH); ++i) {
      int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      EVP_DigestInit_ex(context, method, nullptr);
      for (;;) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count <= 0) break;
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(count));
      }
      EVP_DigestFinal_ex(context, digest, &length);
      ::close(fd);
    }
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
