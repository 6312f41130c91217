// The file check over 100 000 files of 0-8 KiB, through the whole command (hash file over
// loopback HTTP, cache load and save), against its floor measured in the same run by
// `update_file_floor`, a plain program that does only the unavoidable work with one thread
// per core:
//   warm (the cache vouches for every file): a stat of every file plus one read of the hash
//        file;
//   cold (no cache file): opening, reading and hashing every file.
// Each iteration runs the floor and then the check, so both see the same machine; the
// figures are the best of the runs, and `ratio` is the check's best over the floor's. The
// check runs in a fresh process each time (`update_command_once`), as the first check after
// the launcher starts: a check repeated in one process finds the memory of the last one
// ready, which hides what loading the cache costs and moves where fresh buffers land.
// `peak_rss_MiB` is the most that the check's process held.
#include <benchmark/benchmark.h>

#include <random>

#include "support/test_server.h"
#include "update/file_info.h"
#include "update_bench_support.h"

namespace {

constexpr int ENTRIES = 100000;

struct Installation {
  bench_support::DataFolder folder{"file-check"};
  std::filesystem::path game = folder.path() / "game";
  std::filesystem::path cache = folder.path() / "file_cache.json";
  std::filesystem::path hash_file_copy = folder.path() / "hash-file.json";
  std::filesystem::path list = folder.path() / "files.txt";
  std::uint64_t bytes = 0;
  test::TestServer server;
  std::string hash_file;

  Installation() {
    std::mt19937_64 random(11);
    std::vector<FileInfo> files;
    std::ofstream paths(list);
    for (int i = 0; i < ENTRIES; ++i) {
      auto relative =
          "KVGame/Data" + std::to_string(i % 200) + "/file" + std::to_string(i) + ".dat";
      std::uint64_t size = random() % 8192;
      auto hash = bench_support::write_generated_file(game / relative, size, i);
      files.push_back(FileInfo{relative, hash, size, "https://files/" + relative});
      paths << (game / relative).string() << '\n';
      bytes += size;
    }
    hash_file = hash_file_text(files);
    std::ofstream(hash_file_copy) << hash_file;
    bench_support::serve_json_file(server, "/hash-file.json", hash_file);
    server.start();
    bench_support::use_settings(folder.path(), game);
  }

  bench_support::CommandRun check_in_fresh_process() const {
    return bench_support::command_in_fresh_process(
        folder.path(), "check '" + server.url("/hash-file.json") + "' '" + cache.string() + "'");
  }

  // The seconds that the floor program reports for `mode`.
  double floor_seconds(const std::string& mode) const {
    return bench_support::floor_program_seconds(mode, list,
                                                mode == "stat" ? hash_file_copy.string() : "");
  }
};

Installation& installation() {
  static Installation data;
  return data;
}

void report(benchmark::State& state, const bench_support::Best& best,
            const bench_support::Best& floor, double peak_mib, double load_before) {
  state.counters["entries"] = ENTRIES;
  state.counters["hash_file_MB"] = static_cast<double>(installation().hash_file.size()) / 1e6;
  state.counters["best_ms"] = best.ms();
  state.counters["floor_ms"] = floor.ms();
  state.counters["ratio"] = best.seconds / floor.seconds;
  state.counters["peak_rss_MiB"] = peak_mib;
  state.counters["load"] = std::max(load_before, bench_support::load_average());
}

void BM_FileCheckWarmCache(benchmark::State& state) {
  auto& data = installation();
  data.check_in_fresh_process();  // fills the cache
  double load = bench_support::load_average();
  bench_support::Best best, floor;
  double peak = 0;
  for (auto _ : state) {
    floor.add(data.floor_seconds("stat"));
    auto run = data.check_in_fresh_process();
    state.SetIterationTime(run.seconds);
    best.add(run.seconds);
    peak = std::max(peak, run.peak_mib);
  }
  report(state, best, floor, peak, load);
}

void BM_FileCheckNoCache(benchmark::State& state) {
  auto& data = installation();
  double load = bench_support::load_average();
  bench_support::Best best, floor;
  double peak = 0;
  for (auto _ : state) {
    std::filesystem::remove(data.cache);
    floor.add(data.floor_seconds("hash"));
    auto run = data.check_in_fresh_process();
    state.SetIterationTime(run.seconds);
    best.add(run.seconds);
    peak = std::max(peak, run.peak_mib);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
  report(state, best, floor, peak, load);
}

BENCHMARK(BM_FileCheckWarmCache)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCheckNoCache)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
