#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

// Answers of a server that does not play fair, for the loopback servers of the tests.
namespace test {

// A body that never ends: pieces of 64 KiB until the client hangs up. With a declared length,
// the head announces it and the body runs to that length, or until the client hangs up.
void reply_without_end(httplib::Response& reply,
                       std::optional<std::uint64_t> declared_length = std::nullopt);

// Answers with a head, then `first` as the start of the body, and then nothing, until released;
// destroying it releases the connections it holds, so declare it after the server that uses it.
class HeadThenSilence {
 public:
  HeadThenSilence();
  ~HeadThenSilence();
  HeadThenSilence(const HeadThenSilence&) = delete;
  HeadThenSilence& operator=(const HeadThenSilence&) = delete;

  void reply(httplib::Response& reply, std::string first = {}) const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
  };
  std::shared_ptr<State> m_state;
};

}  // namespace test
