#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "runtime/result.h"
#include "runtime/task.h"
#include "runtime/wait_list.h"

namespace http::detail {

// The head of the final response.
struct Head {
  int status = 0;
  std::string reason;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The first header of that name (case-insensitive).
std::optional<std::string> find_header(const Head& head, std::string_view name);
// The Content-Length, when it is a number.
std::optional<std::uint64_t> declared_length(const Head& head);

// What one transfer sends; the address is already normalised.
struct TransferSettings {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::uint64_t> body_limit;
  std::optional<std::chrono::milliseconds> stall_limit;
  bool use_proxy = true;
  std::string ca_file;       // SSL_CERT_FILE, when set
  std::string ca_directory;  // SSL_CERT_DIR, when set
};

// One request on one curl handle. `run` performs it on a blocking thread; the task side
// waits for the head and then takes the body in chunks. The body is handed over through a
// bounded buffer: when the task falls behind, the transfer stops reading from the network
// until it catches up. Abandoning (the response dropped) stops the transfer at once.
struct Transfer {
 public:
  // Pieces from curl (at most 16 KiB) are gathered into chunks of at most this size.
  static constexpr std::size_t kChunkSize = 1 << 20;
  // The most body bytes held for the task before reading from the network pauses.
  static constexpr std::size_t kBufferLimit = 4 * kChunkSize;
  // The most that a whole body's announced length reserves before its bytes arrive.
  static constexpr std::size_t kReserveLimit = 64 * kChunkSize;

  explicit Transfer(TransferSettings settings);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Performs the whole transfer on the calling thread; never throws.
  void run() noexcept;

  // Until the final response's head has arrived, or the error that ended the transfer.
  runtime::Task<Result<void>> wait_for_head();
  // Valid once `wait_for_head` has succeeded; it does not change afterwards.
  const Head& head() const { return m_head; }
  // The next chunk of the body, nothing at its end, or the error that cut it short.
  runtime::Task<Result<std::optional<std::string>>> next_chunk();
  // The rest of the body in one piece, or the error that cut it short. From here on the
  // transfer thread gathers the body itself and wakes the task once, at the end: handing
  // it over chunk by chunk cost a wake-up of the task for every few pieces from curl.
  // `expected_length` (the Content-Length) sizes the text up front, within a limit, so that
  // a false one cannot make it reserve more than the body can fill.
  runtime::Task<Result<std::string>> rest_of_body(std::optional<std::uint64_t> expected_length);
  // Nobody will read on: stop the transfer and close its connection.
  void abandon();

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);

  // False when the head refuses the transfer.
  bool header_line(std::string_view line);
  // Takes one piece of the body; false when nobody reads it any more.
  bool body_piece(std::string_view piece);
  void publish_head_locked(Head head);
  // The head when curl finished the head without one counted as final.
  void publish_fallback_head_locked();
  // The error that a declared length past the body limit gives, if it is one.
  std::optional<Error> refused_length(const Head& head) const;
  CURLcode configure(CURL* easy, curl_slist*& header_list);
  CURLcode perform(CURL* easy);
  void finish(CURL* easy, CURLcode code);
  Error failure(CURLcode code, const std::string& url, bool head_arrived) const;
  Error bound_failure(const std::string& detail, bool head_arrived) const;

  const TransferSettings m_settings;
  char m_error_buffer[CURL_ERROR_SIZE] = {};

  // Written by the transfer thread only, while the head is being read.
  Head m_parsing;
  std::optional<Head> m_last_complete;
  CURL* m_easy = nullptr;
  bool m_head_published = false;
  // Written by the transfer thread only: what the bounds see, and the error of a broken one.
  std::uint64_t m_body_received = 0;
  std::chrono::steady_clock::time_point m_last_received;
  std::optional<Error> m_bound_broken;

  std::atomic<bool> m_abandoned{false};
  std::mutex m_mutex;
  runtime::WaitList m_waiters;          // the task, for the head or the next chunk
  std::condition_variable m_has_space;  // the transfer, for room in the buffer
  CURLM* m_multi = nullptr;             // while running, to wake its poll on abandon
  bool m_head_ready = false;
  bool m_finished = false;
  std::optional<Error> m_error;
  std::deque<std::string> m_chunks;
  std::size_t m_buffered = 0;
  bool m_collecting = false;  // the whole rest goes to m_collected
  std::string m_collected;
  Head m_head;
};

}  // namespace http::detail
