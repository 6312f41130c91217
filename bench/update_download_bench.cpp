// A 1 GiB download from a loopback server (HTTP and HTTPS): `update_file`, which streams the
// body to disk with its progress events and per-chunk pause and then checks the hash, side
// by side with the curl command line fetching the same address into a file.
#include <benchmark/benchmark.h>

#include "support/test_server.h"
#include "update/download.h"
#include "update_bench_support.h"

namespace {

// 2^30 bytes, held whole in `content`, so the servers answer from memory and reading the source
// file costs nothing during timing.
constexpr std::uint64_t FILE_SIZE = std::uint64_t{1} << 30;

// Members are built in declaration order: `folder` must precede `game`, and `content` must outlive
// the servers, whose handlers read it through `this`; declared last, the servers are destroyed
// first.
struct FileServers {
  bench_support::DataFolder folder{"download"};
  std::filesystem::path game = folder.path() / "game";
  std::string content;
  std::string hash;
  test::TestServer http{test::Scheme::Http};
  test::TestServer https{test::Scheme::Https};

  FileServers() {
    auto source = folder.path() / "source.bin";
    hash = bench_support::write_generated_file(source, FILE_SIZE, 3);
    content.resize(FILE_SIZE);
    // The source is read back into memory and then removed, so only the served copy remains on
    // disk.
    std::ifstream(source, std::ios::binary).read(content.data(), FILE_SIZE);
    std::filesystem::remove(source);
    for (auto* server : {&http, &https}) {
      server->server().Get("/files/big.bin", [this](const httplib::Request&,
                                                    httplib::Response& reply) {
        reply.set_content_provider(
            content.size(), "application/octet-stream",
            [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              // Each call writes at most 1 MiB from `offset`; httplib calls again from the new
              // offset until all of `content.size()` is sent.
              return sink.write(content.data() + offset, std::min<std::size_t>(length, 1 << 20));
            });
      });
      server->start();
    }
    std::filesystem::create_directories(game);
    bench_support::use_settings(folder.path(), game);
  }
};

FileServers& servers() {
  // Built on first use by whichever benchmark runs first, outside its timed loop, and then shared
  // by all four.
  static FileServers data;
  return data;
}

void download_with_update_file(benchmark::State& state, test::TestServer& server) {
  auto& data = servers();
  auto window = std::make_shared<bench_support::NullWindow>();
  FileInfo record{"Data/big.bin", data.hash, FILE_SIZE, server.url("/files/big.bin")};
  for (auto _ : state) {
    bench_support::QuietStdout quiet;
    auto received =
        bench_support::run_task(update_file(nullptr, window, record, 1, 1, FILE_SIZE, 0));
    // A failed download marks the benchmark as skipped with the error text.
    if (!received) state.SkipWithError(received.error().c_str());
  }
  // Removed after the loop, so the 1 GiB copy does not stay in the game folder between benchmarks.
  std::filesystem::remove(data.game / record.path);
  // With 3 iterations this is 3 GiB, which gives the reported rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

void download_with_curl(benchmark::State& state, test::TestServer& server, const char* options) {
  auto& data = servers();
  auto target = data.folder.path() / "curl.bin";
  // `-f` makes curl fail on an HTTP error status; the paths are single-quoted for the shell.
  std::string command = std::string("curl -s -f ") + options + " -o '" + target.string() + "' '" +
                        server.url("/files/big.bin") + "'";
  for (auto _ : state) bench_support::run_shell(command);
  std::filesystem::remove(target);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

void BM_UpdateFileHttp(benchmark::State& state) {
  download_with_update_file(state, servers().http);
}
void BM_CurlHttp(benchmark::State& state) {
  download_with_curl(state, servers().http, "");
}
void BM_UpdateFileHttps(benchmark::State& state) {
  download_with_update_file(state, servers().https);
}
void BM_CurlHttps(benchmark::State& state) {
  // curl must be given the test certificate authority to accept the loopback HTTPS server.
  std::string options = "--cacert '" + test::trusted_test_ca_file().string() + "'";
  download_with_curl(state, servers().https, options.c_str());
}

// Real time is used because the transfer runs in other threads or in a curl child process, which
// the main thread's CPU time would miss.
BENCHMARK(BM_UpdateFileHttp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlHttp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateFileHttps)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlHttps)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
