// The library logger on the logging thread: what a record costs when it passes (one
// format, one try-send), when the logger turns it away, and how many records one thread can
// drop per second once the channel is full (the relay is held up).

#include <benchmark/benchmark.h>

#include "kelvoralib/library_logger.h"

namespace {

template <class... Args>
void log_to(LibraryLogger& logger, logging::Level level, std::string_view target,
            fmt::format_string<Args...> format, Args&&... args) {
  auto store = fmt::make_format_args(args...);
  logger.log(logging::Record{level, target, format, store});
}

void passing_record(benchmark::State& state) {
  auto [sender, receiver] = library_log_channel();
  LibraryLogger logger(std::move(sender));
  int n = 0;
  for (auto _ : state) {
    log_to(logger, logging::Level::Info, "kelvoralib::game", "Server list fetched: {} servers",
           ++n);
    if (receiver.size() == kLogChannelCapacity) {
      state.PauseTiming();
      while (receiver.try_recv()) {
      }
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(passing_record);

void turned_away_record(benchmark::State& state) {
  auto [sender, receiver] = library_log_channel();
  LibraryLogger logger(std::move(sender));
  int n = 0;
  for (auto _ : state) log_to(logger, logging::Level::Info, "wrenfall", "not ours {}", ++n);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(turned_away_record);

void dropped_when_full(benchmark::State& state) {
  auto [sender, receiver] = library_log_channel();
  LibraryLogger logger(std::move(sender));
  for (int i = 0; i < 100; ++i) log_to(logger, logging::Level::Info, "kelvoralib::game", "fill");
  int n = 0;
  for (auto _ : state) {
    log_to(logger, logging::Level::Warn, "kelvoralib::game", "Bridge window message {}", ++n);
  }
  if (receiver.size() != kLogChannelCapacity) state.SkipWithError("channel was not full");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(dropped_when_full);

// Through the facade with the logger installed, as the library's code logs.
void dropped_when_full_through_facade(benchmark::State& state) {
  static auto receiver = [] {
    auto [sender, receiver] = library_log_channel();
    (void)logging::set_logger(std::make_unique<LibraryLogger>(std::move(sender)));
    logging::set_max_level(logging::LevelFilter::Info);
    for (int i = 0; i < 100; ++i) logging::info("kelvoralib::game", "fill");
    return std::move(receiver);
  }();
  int n = 0;
  for (auto _ : state) logging::warn("kelvoralib::game", "Bridge window message {}", ++n);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(dropped_when_full_through_facade);

}  // namespace
