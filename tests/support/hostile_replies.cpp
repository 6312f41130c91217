/*
 * Builds replies that never finish for loopback test servers: reply_without_end streams endless
 * filler, and HeadThenSilence sends a head and an optional start of the body, then blocks the
 * server thread until the object is destroyed.
 */
#include "support/hostile_replies.h"

#include <string>

namespace test {

void reply_without_end(httplib::Response& reply, std::optional<std::uint64_t> declared_length) {
  auto write_forever = [](std::size_t, httplib::DataSink& sink) {
    // One static piece serves every write; the provider keeps writing until sink.write reports
    // failure, so the client ends the body.
    static const std::string piece(64 * 1024, 'z');
    return sink.write(piece.data(), piece.size());
  };
  if (declared_length) {
    reply.set_content_provider(
        static_cast<std::size_t>(*declared_length), "application/octet-stream",
        [write_forever](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          return write_forever(offset, sink);
        });
  } else {
    reply.set_chunked_content_provider("application/octet-stream", write_forever);
  }
}

// Each provider lambda holds this state too, so a waiting server thread keeps it alive after this
// object is gone.
HeadThenSilence::HeadThenSilence() : m_state(std::make_shared<State>()) {}

HeadThenSilence::~HeadThenSilence() {
  std::lock_guard lock(m_state->mutex);
  m_state->released = true;
  m_state->released_changed.notify_all();
}

void HeadThenSilence::reply(httplib::Response& reply, std::string first) const {
  reply.set_chunked_content_provider(
      "application/octet-stream",
      [state = m_state, first = std::move(first)](std::size_t offset, httplib::DataSink& sink) {
        // With an empty `first`, offset 0 is not below 0, and the provider goes straight to
        // waiting.
        if (offset < first.size()) return sink.write(first.data(), first.size());
        std::unique_lock lock(state->mutex);
        state->released_changed.wait(lock, [&] { return state->released; });
        return false;  // hangs up
      });
}

}  // namespace test
