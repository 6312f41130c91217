// One update command in a process of its own, as a player meets it: the first command after
// the launcher starts, with nothing of an earlier run left in memory (the allocator's state
// included, which decides where fresh buffers land).
//
//   update_command_once check HASH_FILE_URL CACHE_FILE   the file check
//   update_command_once generate                         hash-file generation
//
// Run from the folder that holds `kelvora_config.ini`. Prints the seconds that the command
// took, the number of files the check found to update (0 for generation) and the process's
// peak resident memory in MiB; the start-up that the launcher does before any command (the
// task runtime, the HTTP library) is not counted in the seconds.
#include <cstdio>
#include <exception>
#include <string_view>

#include "runtime/http_client.h"
#include "update/file_check.h"
#include "update/hash_file_generation.h"
#include "update_bench_support.h"

namespace {

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s check HASH_FILE_URL CACHE_FILE | generate\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const bool check = mode == "check" && argc == 4;
  if (!check && !(mode == "generate" && argc == 2)) return usage(argv[0]);
  try {
    (void)http::global_init();
    (void)runtime::shell_runtime();
    auto window = std::make_shared<bench_support::NullWindow>();
    std::string failure;
    std::size_t files = 0;
    double seconds = bench_support::time_seconds([&] {
      bench_support::QuietStdout quiet;
      if (check) {
        auto found = bench_support::run_task(
            run_file_check(window, FileCheckSources{std::string(argv[2]), std::string(argv[3])}));
        if (found)
          files = found->size();
        else
          failure = found.error();
      } else {
        auto summary = bench_support::run_task(generate_hash_file(window));
        if (!summary) failure = summary.error();
      }
    });
    if (!failure.empty()) {
      std::fprintf(stderr, "%s\n", failure.c_str());
      return 1;
    }
    std::printf("%.6f %zu %.1f\n", seconds, files, bench_support::peak_memory_mib());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
