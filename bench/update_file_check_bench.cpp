// The file check over 100 000 entries: with a warm hash cache next to a parallel `stat` of
// the same files, and with no cache next to a parallel sha256sum of them.
#include <benchmark/benchmark.h>

#include <random>

#include "support/test_server.h"
#include "update/file_check.h"
#include "update_bench_support.h"

namespace {

constexpr int ENTRIES = 100000;

struct Installation {
  bench_support::DataFolder folder{"file-check"};
  std::filesystem::path game = folder.path() / "game";
  std::filesystem::path cache = folder.path() / "file_cache.json";
  std::uint64_t bytes = 0;
  test::TestServer server;
  std::string hash_file;

  Installation() {
    std::mt19937_64 random(11);
    Json files = Json::array();
    for (int i = 0; i < ENTRIES; ++i) {
      auto relative =
          "KVGame/Data" + std::to_string(i % 200) + "/file" + std::to_string(i) + ".dat";
      std::uint64_t size = random() % 8192;
      auto hash = bench_support::write_generated_file(game / relative, size, i);
      files.push_back(Json{{"path", relative},
                           {"hash", hash},
                           {"size", size},
                           {"url", "https://files/" + relative}});
      bytes += size;
    }
    hash_file = Json{{"files", files}}.dump();
    server.get("/hash-file.json", [this](const httplib::Request&, httplib::Response& reply) {
      reply.set_content(hash_file, "application/json");
    });
    server.start();
    bench_support::use_settings(folder.path(), game);
  }

  std::size_t check() {
    bench_support::QuietStdout quiet;
    auto window = std::make_shared<bench_support::NullWindow>();
    auto files = bench_support::run_task(
        run_file_check(window, FileCheckSources{server.url("/hash-file.json"), cache}));
    if (!files) throw std::runtime_error(files.error());
    return files->size();
  }
  std::string xargs(const std::string& tool) const {
    return "find '" + game.string() + "' -type f -print0 | xargs -0 -P$(nproc) -n 50 " + tool +
           " > /dev/null";
  }
};

Installation& installation() {
  static Installation data;
  return data;
}

void BM_FileCheckWarmCache(benchmark::State& state) {
  auto& data = installation();
  data.check();  // fills the cache
  for (auto _ : state) {
    if (data.check() != 0) state.SkipWithError("files differ");
  }
  state.counters["entries"] = ENTRIES;
}

void BM_ParallelStat(benchmark::State& state) {
  auto& data = installation();
  for (auto _ : state) bench_support::run_shell(data.xargs("stat"));
}

void BM_FileCheckNoCache(benchmark::State& state) {
  auto& data = installation();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(data.cache);
    state.ResumeTiming();
    if (data.check() != 0) state.SkipWithError("files differ");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
}

void BM_Sha256sumParallel(benchmark::State& state) {
  auto& data = installation();
  for (auto _ : state) bench_support::run_shell(data.xargs("sha256sum"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
}

BENCHMARK(BM_FileCheckWarmCache)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParallelStat)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCheckNoCache)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256sumParallel)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
