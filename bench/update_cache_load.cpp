// What a fresh process pays to read the file check's cache into memory, the first thing a
// warm check does after the launcher starts, and then to look every path up once as the
// check does:
//
//   update_cache_load write FILE [COUNT]   writes a cache of COUNT entries (100 000)
//   update_cache_load load FILE            reads FILE into the cache once
//
// `load` prints the seconds that reading took with the page faults taken meanwhile, and the
// seconds of the lookups. Run it as a fresh process each time: a process that has loaded
// before reuses its pages.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "update/file_cache.h"

namespace {

using Clock = std::chrono::steady_clock;

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int write_cache(const char* file, int count) {
  FileCache cache;
  char path[64], hash[65];
  for (int i = 0; i < count; ++i) {
    std::snprintf(path, sizeof path, "Data/Package%03d/Content/file_%06d.pak", i % 200, i);
    for (int k = 0; k < 64; ++k) hash[k] = "0123456789abcdef"[(i * 7 + k * 13) % 16];
    hash[64] = 0;
    cache.insert_or_assign(
        path, CachedFileInfo{hash, FileTime(std::chrono::nanoseconds(1'700'000'000'123'456'789LL +
                                                                     i * 1000LL))});
  }
  auto saved = save_file_cache(cache, file);
  if (!saved) std::fprintf(stderr, "%s\n", saved.error().c_str());
  return saved ? 0 : 1;
}

int load_cache(const char* file) {
  long faults = minor_faults();
  auto start = Clock::now();
  auto loaded = load_file_cache_as_saved(file);
  double load_seconds = seconds_since(start);
  faults = minor_faults() - faults;
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  const FileCache& cache = loaded->cache;

  // The check asks in the order of the service's list, which is not the cache's.
  std::vector<std::string> paths;
  paths.reserve(cache.size());
  for (const auto& member : cache) paths.emplace_back(member.first);
  std::shuffle(paths.begin(), paths.end(), std::mt19937(7));
  start = Clock::now();
  std::size_t found = 0;
  for (const auto& path : paths) found += cache.find(path) != cache.end();
  double find_seconds = seconds_since(start);

  std::printf("load %.4f s  %ld page faults  %zu entries  lookups %.4f s (%zu found)\n",
              load_seconds, faults, cache.size(), find_seconds, found);
  // What freeing costs is in the whole check's figure (`update_file_check_bench`).
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "write") return write_cache(argv[2], argc > 3 ? std::atoi(argv[3]) : 100'000);
  if (mode == "load") return load_cache(argv[2]);
  std::fprintf(stderr, "usage: update_cache_load write FILE [COUNT] | load FILE\n");
  return 2;
}
