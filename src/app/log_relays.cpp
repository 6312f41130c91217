#include "app/log_relays.h"

#include <cstdio>
#include <string_view>

namespace {

// A windowed program may have no console: a write that goes nowhere is not an error, so
// nothing here reports or throws. Flushed per line so that nothing sits in a buffer.
void write_line(std::FILE* stream, std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::pair<runtime::Sender<LogLine>, runtime::Receiver<LogLine>> ui_log_channel() {
  return runtime::channel<LogLine>(kLogChannelCapacity);
}

runtime::Task<void> forward_library_logs(runtime::Receiver<LogLine> from,
                                         runtime::Sender<LogLine> to) {
  while (auto line = co_await from.recv()) {
    write_line(stdout, "Kelvoralib: ", *line);
    auto sent = co_await to.send(std::move(*line));
    if (!sent) write_line(stderr, "Failed to send log message: ", sent.error());
  }
}

runtime::Task<void> emit_log_messages(runtime::Receiver<LogLine> from,
                                      std::shared_ptr<AppHandle> app) {
  while (auto line = co_await from.recv()) {
    try {
      (void)app->emit_all("log_message", Json(std::move(*line)));
    } catch (...) {
      // A failed emit is ignored; the next line goes out as usual.
    }
  }
}
