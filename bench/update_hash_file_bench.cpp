// Hash-file generation over an installation of about 2 GiB in 2000 files of mixed sizes,
// side by side with coreutils' sha256sum run in parallel over the same files, and the peak
// resident memory of the generation next to the size of the largest file.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <random>

#include "update/hash_file_generation.h"
#include "update_bench_support.h"

namespace {

constexpr std::uint64_t MiB = 1 << 20;
constexpr std::uint64_t LARGEST_FILE = 512 * MiB;

struct Installation {
  bench_support::DataFolder folder{"hash-file"};
  std::filesystem::path game = folder.path() / "game";
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  Installation() {
    std::mt19937_64 random(7);
    auto add = [&](std::uint64_t size) {
      auto relative =
          "KVGame/Pack" + std::to_string(files % 40) + "/file" + std::to_string(files) + ".upk";
      bench_support::write_generated_file(game / relative, size, files);
      ++files;
      bytes += size;
    };
    add(LARGEST_FILE);
    for (int i = 0; i < 3; ++i) add(128 * MiB);
    for (int i = 0; i < 40; ++i) add(16 * MiB);
    for (int i = 0; i < 400; ++i) add(MiB + random() % MiB);
    while (files < 2000) add(random() % (64 * 1024));
    bench_support::use_settings(folder.path(), game);
  }
};

Installation& installation() {
  static Installation data;
  return data;
}

void BM_HashFileGeneration(benchmark::State& state) {
  auto& data = installation();
  auto window = std::make_shared<bench_support::NullWindow>();
  double peak = 0;
  for (auto _ : state) {
    bench_support::reset_peak_memory();
    {
      bench_support::QuietStdout quiet;
      auto summary = bench_support::run_task(generate_hash_file(window));
      if (!summary) state.SkipWithError(summary.error().c_str());
    }
    peak = std::max(peak, bench_support::peak_memory_mib());
    std::filesystem::remove(data.game / "hash-file.json");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
  state.counters["files"] = static_cast<double>(data.files);
  state.counters["largest_file_MiB"] = static_cast<double>(LARGEST_FILE / MiB);
  state.counters["peak_rss_MiB"] = peak;
}

void BM_Sha256sumParallel(benchmark::State& state) {
  auto& data = installation();
  std::string command = "find '" + data.game.string() +
                        "' -type f -print0 | xargs -0 -P$(nproc) -n 50 sha256sum > /dev/null";
  for (auto _ : state) bench_support::run_shell(command);
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
  state.counters["largest_child_rss_MiB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
}

// One after the other in one program, over the same files in the page cache.
BENCHMARK(BM_HashFileGeneration)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256sumParallel)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
