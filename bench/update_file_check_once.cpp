// One file check in a process of its own, as a player meets it: the first check after the
// launcher starts, with nothing of an earlier run left in memory.
//
//   update_file_check_once HASH_FILE_URL CACHE_FILE
//
// Run from the folder that holds `kelvora_config.ini`. Prints the seconds that the check took
// and the number of files it found to update; the start-up that the launcher does before any
// command (the task runtime, the HTTP library) is not counted.
#include <cstdio>
#include <exception>

#include "runtime/http_client.h"
#include "update/file_check.h"
#include "update_bench_support.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HASH_FILE_URL CACHE_FILE\n", argv[0]);
    return 2;
  }
  try {
    (void)http::global_init();
    (void)runtime::shell_runtime();
    auto window = std::make_shared<bench_support::NullWindow>();
    Result<std::vector<FileInfo>> files = fail("not run");
    double seconds = bench_support::time_seconds([&] {
      bench_support::QuietStdout quiet;
      files = bench_support::run_task(
          run_file_check(window, FileCheckSources{std::string(argv[1]), std::string(argv[2])}));
    });
    if (!files) {
      std::fprintf(stderr, "%s\n", files.error().c_str());
      return 1;
    }
    std::printf("%.6f %zu\n", seconds, files->size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
