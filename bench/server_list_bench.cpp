// The game client waits on the bridge window while the server list is built, so the
// transform and the encoding of a large document must stay well below the fetch itself.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvoralib/credentials.h"
#include "kelvoralib/server_list_encoding.h"
#include "kelvoralib/server_list_transform.h"
#include "runtime/json.h"
#include "runtime/log.h"

namespace {

// Also the per-iteration count behind time_per_server.
constexpr std::int64_t server_count = 10000;

std::string make_document_text() {
  Json doc{{"servers", Json::array()}, {"sort_criterion", 3}};
  for (std::int64_t id = 0; id < server_count; ++id) {
    // Every fourth id (0, 4, 8, …) is unavailable: 2,500 of the 10,000, each without a population
    // and with a maintenance message.
    const bool available = id % 4 != 0;
    Json server{{"id", 4000 + id},
                {"available", available ? 1 : 0},
                {"name", "Kelvora " + std::to_string(id)},
                {"title", "Ærøskøbing PvE " + std::to_string(id)},
                {"category", "Europe"},
                {"queue", "normal"},
                {"port", 7801}};
    if (available) server["population"] = "<font color=\"#00FF00\">Low</font>";
    if (id % 3 == 0)
      server["host"] = "eu" + std::to_string(id) + ".example.com";
    else
      server["address"] = "10.1." + std::to_string(id / 256 % 256) + "." + std::to_string(id % 256);
    if (!available) server["unavailable_message"] = "Maintenance until 18:00";
    doc["servers"].push_back(std::move(server));
  }
  return doc.dump();
}

// Builds "4001|4000,2,4001,2,…,4099,2": a pair for each of 100 ids, with the trailing comma
// dropped.
void set_counts() {
  std::string counts = "4001|";
  for (int id = 4000; id < 4100; ++id) counts += std::to_string(id) + ",2,";
  counts.pop_back();
  set_characters_count(counts);
}

// Formats each record as the library logger does, then drops it.
class FormattingLogger : public logging::Logger {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void log(const logging::Record& record) override {
    fmt::memory_buffer line;
    record.format_message_to(line);
    benchmark::DoNotOptimize(line.data());
  }
  void flush() override {}
};

// The text and one parsed copy are made outside the timed loop, so without `parse` only the
// transform and the encoding are timed; the level is set before the loop and turned off
// afterwards, so a later benchmark starts quiet.
void run(benchmark::State& state, bool parse, logging::LevelFilter level) {
  set_counts();
  const std::string text = make_document_text();
  const Json parsed = Json::parse(text);
  logging::set_max_level(level);
  std::size_t encoded_size = 0;
  for (auto _ : state) {
    const Json document = parse ? Json::parse(text) : Json();
    Result<ServerList> list = transform_server_list(parse ? document : parsed);
    // A failed transform marks the run with its message and leaves the loop.
    if (!list) {
      state.SkipWithError(list.error().c_str());
      break;
    }
    std::vector<std::uint8_t> encoded;
    encode_server_list(*list, encoded);
    encoded_size = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  logging::set_max_level(logging::LevelFilter::Off);
  // The rate flag divides servers times iterations by the elapsed time, and kInvert turns that
  // into seconds per server.
  state.counters["time_per_server"] = benchmark::Counter(
      static_cast<double>(server_count),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Taken from the last iteration.
  state.counters["encoded_bytes"] = static_cast<double>(encoded_size);
}

void BM_TransformAndEncode(benchmark::State& state) {
  run(state, false, logging::LevelFilter::Off);
}
void BM_TransformAndEncodeWithInfoLog(benchmark::State& state) {
  (void)logging::set_logger(std::make_unique<FormattingLogger>());
  run(state, false, logging::LevelFilter::Info);
}
void BM_ParseTransformAndEncode(benchmark::State& state) {
  run(state, true, logging::LevelFilter::Off);
}

BENCHMARK(BM_TransformAndEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformAndEncodeWithInfoLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTransformAndEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
