// Hash-file generation and the file check without a cache, over two installations of about
// 2 GiB in the page cache, against the physical limit measured in the same run: the bytes
// hashed at the SHA-256 rate of all cores, or the largest file at the rate of one core when
// that takes longer (`openssl speed`, measured again before each benchmark).
//   uniform: 1000 files of 1-3 MiB;
//   mixed:   one file of 512 MiB, 3 of 128 MiB, 40 of 16 MiB, 400 of 1-2 MiB and small ones,
//            2000 files in all.
// Each run is a command in a fresh process (`update_command_once`), as a player meets it: in a
// process that has run it before, the allocator hands out memory at other places, and on some
// cores the kernel's copy out of the page cache is fast or slow by where a buffer starts. Each
// figure is the best of several runs; `ratio` is that best over the limit. Reading the files costs
// a copy out of the page cache that the limit leaves out, so each run also times
// `update_file_floor`, a plain program that reads (largest first, into page-aligned buffers)
// and hashes the same files with one thread per core: `read_floor_ms`, and
// `ratio_read_floor` over it. `peak_rss_MiB` is the most that the command's process held.
#include <benchmark/benchmark.h>

#include <random>
#include <thread>

#include "support/test_server.h"
#include "update/file_info.h"
#include "update_bench_support.h"

namespace {

constexpr std::uint64_t MiB = 1 << 20;

struct Installation {
  bench_support::DataFolder folder;
  std::filesystem::path game = folder.path() / "game";
  std::filesystem::path cache = folder.path() / "file_cache.json";
  std::filesystem::path list = folder.path() / "files.txt";
  std::vector<FileInfo> files;
  std::uint64_t bytes = 0;
  std::uint64_t largest = 0;
  test::TestServer server;
  std::string hash_file;

  Installation(const std::string& name, const std::vector<std::uint64_t>& sizes) : folder(name) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      auto relative = "KVGame/Pack" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".upk";
      files.push_back(FileInfo{relative, "", sizes[i], "https://files/" + relative});
      bytes += sizes[i];
      largest = std::max(largest, sizes[i]);
    }
    // Written by every core at once: generating 2 GiB one file after another takes long.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
      writers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
          files[i].hash =
              bench_support::write_generated_file(game / files[i].path, files[i].size, i);
        }
      });
    }
    for (auto& writer : writers) writer.join();
    std::vector<const FileInfo*> largest_first;
    for (auto& file : files) largest_first.push_back(&file);
    std::stable_sort(largest_first.begin(), largest_first.end(),
                     [](const FileInfo* a, const FileInfo* b) { return a->size > b->size; });
    std::ofstream paths(list);
    for (auto* file : largest_first) paths << (game / file->path).string() << '\n';
    hash_file = hash_file_text(files);
    bench_support::serve_json_file(server, "/hash-file.json", hash_file);
    server.start();
  }

  void use() const { bench_support::use_settings(folder.path(), game); }
};

Installation& uniform() {
  static Installation data("hash-uniform", [] {
    std::mt19937_64 random(5);
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < 1000; ++i) sizes.push_back(MiB + random() % (2 * MiB));
    return sizes;
  }());
  return data;
}

Installation& mixed() {
  static Installation data("hash-mixed", [] {
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> sizes{512 * MiB};
    for (int i = 0; i < 3; ++i) sizes.push_back(128 * MiB);
    for (int i = 0; i < 40; ++i) sizes.push_back(16 * MiB);
    for (int i = 0; i < 400; ++i) sizes.push_back(MiB + random() % MiB);
    while (sizes.size() < 2000) sizes.push_back(random() % (64 * 1024));
    return sizes;
  }());
  return data;
}

Installation& installation(const benchmark::State& state) {
  return state.range(0) == 0 ? uniform() : mixed();
}

void report(benchmark::State& state, const Installation& data, const bench_support::Best& best,
            const bench_support::Best& read_floor, double limit_seconds, double peak_mib,
            double load_before) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
  state.counters["files"] = static_cast<double>(data.files.size());
  state.counters["GiB"] = static_cast<double>(data.bytes) / (1024.0 * MiB);
  state.counters["largest_MiB"] = static_cast<double>(data.largest / MiB);
  state.counters["best_ms"] = best.ms();
  state.counters["limit_ms"] = limit_seconds * 1000.0;
  state.counters["ratio"] = best.seconds / limit_seconds;
  state.counters["read_floor_ms"] = read_floor.ms();
  state.counters["ratio_read_floor"] = best.seconds / read_floor.seconds;
  state.counters["peak_rss_MiB"] = peak_mib;
  state.counters["load"] = std::max(load_before, bench_support::load_average());
}

// Times `arguments` of `update_command_once` on the installation of the benchmark's
// argument, with `before` run ahead of each timed run.
template <class Before>
void time_command(benchmark::State& state, const std::string& arguments, Before before) {
  auto& data = installation(state);
  data.use();
  double load = bench_support::load_average();
  auto limit = bench_support::HashingLimit::measure().seconds(data.bytes, data.largest);
  bench_support::Best best, read_floor;
  double peak = 0;
  for (auto _ : state) {
    read_floor.add(bench_support::floor_program_seconds("hash", data.list));
    before(data);
    auto run = bench_support::command_in_fresh_process(data.folder.path(), arguments);
    state.SetIterationTime(run.seconds);
    best.add(run.seconds);
    peak = std::max(peak, run.peak_mib);
  }
  report(state, data, best, read_floor, limit, peak, load);
}

void BM_HashFileGeneration(benchmark::State& state) {
  time_command(state, "generate", [](const Installation& data) {
    std::filesystem::remove(data.game / "hash-file.json");
  });
}

void BM_FileCheckNoCache(benchmark::State& state) {
  const auto& data = installation(state);
  time_command(state,
               "check '" + data.server.url("/hash-file.json") + "' '" + data.cache.string() + "'",
               [](const Installation& data) { std::filesystem::remove(data.cache); });
}

// Argument 0: the uniform installation, 1: the mixed one.
BENCHMARK(BM_HashFileGeneration)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCheckNoCache)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
