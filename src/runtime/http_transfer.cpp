/*
 * Runs one HTTP transfer on a blocking-pool thread and hands its head and body to coroutines on
 * the other side. run configures a curl easy handle, drives it through its own multi handle in
 * perform, and ends in finish. curl's callbacks parse header lines into the final Head and pass
 * body pieces into a queue of chunks or, once rest_of_body asks, into one collected string.
 * m_mutex guards what both sides share (head, chunks, byte count, error, finished flag); m_waiters
 * wakes the awaiting task, m_has_space the curl thread when the queue is full. abandon stops the
 * transfer and frees its buffers.
 */
#include "runtime/http_transfer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "runtime/memory_areas.h"

namespace http::detail {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return equals_ignoring_case(header.first, name); });
}

const char* failure_kind(bool head_arrived) {
  return head_arrived ? "error reading response body" : "error sending request";
}

// 1048576 gives "1 MiB" and 1000 gives "1000 bytes"; zero stays "0 bytes" rather than "0 MiB".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t mebibyte = 1 << 20;
  if (bytes != 0 && bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// The address curl is at after any redirects, or `fallback` when there is no handle or curl gives
// none.
std::string effective_url(CURL* easy, const std::string& fallback) {
  char* url = nullptr;
  if (easy && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
    return url;
  }
  return fallback;
}

}  // namespace

std::optional<std::string> find_header(const Head& head, std::string_view name) {
  for (const auto& [key, value] : head.headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> declared_length(const Head& head) {
  auto text = find_header(head, "Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t length = 0;
  // The whole value must be decimal digits that fit: "12abc", "-1" or a number past 2^64-1 give
  // nothing.
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

Transfer::Transfer(TransferSettings settings) : m_settings(std::move(settings)) {}

// Always ends with m_finished set and the waiters woken, here or through finish, so every awaiting
// task returns.
void Transfer::run() noexcept {
  CURL* easy = curl_easy_init();
  curl_slist* header_list = nullptr;
  CURLcode code = CURLE_OUT_OF_MEMORY;
  bool configured = false;
  try {
    if (easy) {
      // Set before any callback can run, since header_line, bound_failure and the fallback head
      // ask the handle for the current address.
      m_easy = easy;
      code = configure(easy, header_list);
      configured = code == CURLE_OK;
      if (configured) code = perform(easy);
    }
  } catch (...) {
    // Only an allocation can throw on this side; it ends the transfer like any failure.
    code = CURLE_OUT_OF_MEMORY;
  }
  // Only a failed curl_easy_init, option or allocation during configure reaches here; failures in
  // perform go through finish.
  if (!configured && code != CURLE_OK) {
    std::lock_guard lock(m_mutex);
    m_error = fail("builder error for url (" + m_settings.url + "): " + curl_easy_strerror(code));
    m_finished = true;
    m_waiters.wake_all();
  } else {
    finish(easy, code);
  }
  // The handle is cleaned up after finish has read its address, and the header list only once the
  // handle pointing at it is gone.
  if (easy) curl_easy_cleanup(easy);
  curl_slist_free_all(header_list);
}

// Each option stops configuration at the first code other than CURLE_OK, which run reports as a
// builder error.
CURLcode Transfer::configure(CURL* easy, curl_slist*& header_list) {
#define WRENFALL_SET(option, value) \
  if (auto set = curl_easy_setopt(easy, option, value); set != CURLE_OK) return set
  WRENFALL_SET(CURLOPT_URL, m_settings.url.c_str());
  WRENFALL_SET(CURLOPT_NOSIGNAL, 1L);
  // curl writes its detailed message here, and failure prefers it over the generic text of the
  // code.
  WRENFALL_SET(CURLOPT_ERRORBUFFER, m_error_buffer);
  WRENFALL_SET(CURLOPT_FOLLOWLOCATION, 1L);
  WRENFALL_SET(CURLOPT_MAXREDIRS, 10L);
  WRENFALL_SET(CURLOPT_PROTOCOLS_STR, "http,https");
  WRENFALL_SET(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The answers of a proxy's CONNECT do not reach on_header, so they are never taken for the
  // server's head.
  WRENFALL_SET(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  WRENFALL_SET(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  WRENFALL_SET(CURLOPT_HEADERDATA, this);
  WRENFALL_SET(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  WRENFALL_SET(CURLOPT_WRITEDATA, this);
  if (m_settings.timeout) {
    // Zero would mean "no time-out" to curl.
    WRENFALL_SET(CURLOPT_TIMEOUT_MS,
                 std::max<long>(1, static_cast<long>(m_settings.timeout->count())));
  }
  if (!m_settings.use_proxy) {
    // An empty proxy turns off any proxy set, and "*" exempts every host from proxies named by the
    // environment.
    WRENFALL_SET(CURLOPT_PROXY, "");
    WRENFALL_SET(CURLOPT_NOPROXY, "*");
  }
  // Debian's libcurl reads neither variable itself; OpenSSL programs do, and so do we.
  if (!m_settings.ca_file.empty()) WRENFALL_SET(CURLOPT_CAINFO, m_settings.ca_file.c_str());
  if (!m_settings.ca_directory.empty()) {
    WRENFALL_SET(CURLOPT_CAPATH, m_settings.ca_directory.c_str());
  }

  const auto& method = m_settings.method;
  const auto& body = m_settings.body;
  // GET and HEAD send no body; POST always sends its body, even an empty one, and any other method
  // only a non-empty one.
  if (method == "GET") {
    WRENFALL_SET(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    WRENFALL_SET(CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST") {
      WRENFALL_SET(CURLOPT_POST, 1L);
    } else {
      WRENFALL_SET(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (method == "POST" || !body.empty()) {
      WRENFALL_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // curl keeps this pointer rather than a copy, so m_settings.body must stay unchanged until
      // the transfer ends.
      WRENFALL_SET(CURLOPT_POSTFIELDS, body.data());
    }
  }

  // On a failed append the old list is kept, so run can still free every line already added.
  auto add = [&header_list](const std::string& line) {
    curl_slist* grown = curl_slist_append(header_list, line.c_str());
    if (!grown) return false;
    header_list = grown;
    return true;
  };
  for (const auto& [name, value] : m_settings.headers) {
    // curl sends "Name;" as a header with an empty value; "Name:" would remove it.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return CURLE_OUT_OF_MEMORY;
  }
  const auto& headers = m_settings.headers;
  // Each default is skipped when the caller set a header of that name, in any letter case.
  if (!has_header(headers, "Accept") && !add("Accept: */*")) return CURLE_OUT_OF_MEMORY;
  // curl's own defaults that the caller did not ask for: a form content type on every body,
  // and a wait for "100 Continue" before larger bodies.
  if (!body.empty() && !has_header(headers, "Content-Type") && !add("Content-Type:")) {
    return CURLE_OUT_OF_MEMORY;
  }
  if (!has_header(headers, "Expect") && !add("Expect:")) return CURLE_OUT_OF_MEMORY;
  WRENFALL_SET(CURLOPT_HTTPHEADER, header_list);
#undef WRENFALL_SET
  return CURLE_OK;
}

// A multi handle of its own lets each round wait with a bound chosen here and gives abandon a
// handle to wake.
CURLcode Transfer::perform(CURL* easy) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  {
    std::lock_guard lock(m_mutex);
    m_multi = multi;
  }
  CURLcode result = CURLE_OK;
  // Silence is counted from here, so the wait for the connection and the head counts as well.
  m_last_received = std::chrono::steady_clock::now();
  for (;;) {
    if (m_abandoned) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (auto code = curl_multi_perform(multi, &running); code != CURLM_OK) {
      std::snprintf(m_error_buffer, sizeof m_error_buffer, "%s", curl_multi_strerror(code));
      result = CURLE_RECV_ERROR;
      break;
    }
    {
      std::lock_guard lock(m_mutex);
      if (!m_chunks.empty()) m_waiters.wake_all();
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    std::chrono::milliseconds wait(1000);
    if (m_settings.stall_limit) {
      auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - m_last_received);
      if (silent >= *m_settings.stall_limit) {
        // Kept so that finish reports the silence, e.g. "nothing received for 30 s", rather than
        // curl's timeout text.
        m_bound_broken = bound_failure(
            "nothing received for " + duration_text(*m_settings.stall_limit), m_head_published);
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      // A 30 s limit after 29600 ms of silence leaves a wait of at most 400 ms, so the check runs
      // again as the limit falls due.
      wait = std::min(wait, *m_settings.stall_limit - silent);
    }
    // Returns early when curl's own timers are due or `abandon` wakes it.
    if (auto code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        code != CURLM_OK) {
      std::snprintf(m_error_buffer, sizeof m_error_buffer, "%s", curl_multi_strerror(code));
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  {
    std::lock_guard lock(m_mutex);
    m_multi = nullptr;
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

// Returning anything but `length` makes curl stop the transfer with an error.
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  std::size_t length = size * count;
  if (transfer->m_abandoned) return 0;
  // Nothing may unwind through curl: a failure here ends the transfer instead.
  try {
    transfer->m_last_received = std::chrono::steady_clock::now();
    return transfer->header_line(std::string_view(data, length)) ? length : 0;
  } catch (...) {
    return 0;
  }
}

bool Transfer::header_line(std::string_view line) {
  if (m_head_published) return true;  // trailers of a chunked body
  std::string_view content = line;
  while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) {
    content.remove_suffix(1);
  }
  if (content.substr(0, 5) == "HTTP/") {
    // A new response: an interim one, a redirect, or the final one.
    m_parsing = Head{};
    std::size_t space = content.find(' ');
    if (space != std::string_view::npos) {
      std::string_view rest = content.substr(space + 1);
      // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; "HTTP/2 200" has nothing
      // past the code and sets no reason.
      std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(3, rest.size()),
                      m_parsing.status);
      if (rest.size() > 4) m_parsing.reason = std::string(trim(rest.substr(4)));
    }
    return true;
  }
  if (content.empty()) {
    Head head = std::move(m_parsing);
    m_parsing = Head{};
    // The address is taken as each head ends, so the published head names where the final response
    // came from.
    head.url = effective_url(m_easy, m_settings.url);
    if (head.status >= 100 && head.status < 200) return true;
    // curl follows a 3xx that names a Location; the head that counts comes after it.
    bool followed = head.status >= 300 && head.status < 400 && has_header(head.headers, "Location");
    // Kept as the fallback head in case no later head is published before the body or the end.
    if (followed) {
      m_last_complete = std::move(head);
      return true;
    }
    // Refused before a byte of the body is read, so that the caller acts on nothing of it.
    if (auto refused = refused_length(head)) {
      m_bound_broken = std::move(*refused);
      return false;
    }
    std::lock_guard lock(m_mutex);
    publish_head_locked(std::move(head));
    return true;
  }
  // A folded line continues the last header: "X-A: one" followed by "  two" gives "one two".
  if ((content.front() == ' ' || content.front() == '\t') && !m_parsing.headers.empty()) {
    auto& value = m_parsing.headers.back().second;
    value += ' ';
    value += trim(content);
    return true;
  }
  std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return true;
  m_parsing.headers.emplace_back(std::string(content.substr(0, colon)),
                                 std::string(trim(content.substr(colon + 1))));
  return true;
}

std::optional<Error> Transfer::refused_length(const Head& head) const {
  if (!m_settings.body_limit || m_settings.method == "HEAD") return std::nullopt;
  if (head.status == 204 || head.status == 304) return std::nullopt;  // no body follows
  auto length = declared_length(head);
  // A length equal to the limit passes; a 1 MiB limit with 2000000 declared gives "the declared
  // length of 2000000 bytes exceeds the limit of 1 MiB".
  if (!length || *length <= *m_settings.body_limit) return std::nullopt;
  return bound_failure("the declared length of " + std::to_string(*length) +
                           " bytes exceeds the limit of " + size_text(*m_settings.body_limit),
                       true);
}

// Called with m_mutex held; header_line and finish go by m_head_published, wait_for_head by
// m_head_ready.
void Transfer::publish_head_locked(Head head) {
  m_head = std::move(head);
  m_head_published = true;
  m_head_ready = true;
  m_waiters.wake_all();
}

// Called with m_mutex held; uses the last followed redirect's head if any, otherwise only curl's
// status code and the address.
void Transfer::publish_fallback_head_locked() {
  if (m_head_published) return;
  if (m_last_complete) {
    publish_head_locked(std::move(*m_last_complete));
    return;
  }
  Head head;
  long status = 0;
  curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
  head.status = static_cast<int>(status);
  head.url = effective_url(m_easy, m_settings.url);
  publish_head_locked(std::move(head));
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  std::size_t length = size * count;
  try {
    return transfer->body_piece(std::string_view(data, length)) ? length : 0;
  } catch (...) {
    return 0;
  }
}

bool Transfer::body_piece(std::string_view piece) {
  m_last_received = std::chrono::steady_clock::now();
  // Written as a subtraction so no sum can overflow: with limit 100 and 90 received, a piece of 16
  // is refused because 16 > 10.
  if (m_settings.body_limit && piece.size() > *m_settings.body_limit - m_body_received) {
    m_bound_broken =
        bound_failure("the body exceeds the limit of " + size_text(*m_settings.body_limit), true);
    return false;
  }
  m_body_received += piece.size();
  std::unique_lock lock(m_mutex);
  // A body byte means no further head will count, so one is published now if none was.
  publish_fallback_head_locked();
  if (!m_collecting && m_buffered >= kBufferLimit) {
    // Let the task take what is there before waiting for it to make room.
    m_waiters.wake_all();
    m_has_space.wait(lock,
                     [this] { return m_abandoned || m_collecting || m_buffered < kBufferLimit; });
    // A reader that falls behind is no silence of the server's.
    m_last_received = std::chrono::steady_clock::now();
  }
  if (m_abandoned) return false;
  // The task may have asked for the whole rest while this piece waited for room.
  if (m_collecting) {
    m_collected.append(piece);
    return true;
  }
  if (m_chunks.empty() || m_chunks.back().size() + piece.size() > kChunkSize) {
    // A full chunk is worth handing over at once.
    if (!m_chunks.empty()) m_waiters.wake_all();
    m_chunks.emplace_back();
    m_chunks.back().reserve(kChunkSize);
  }
  m_chunks.back().append(piece);
  m_buffered += piece.size();
  // Otherwise the task is woken once curl has delivered everything that has arrived
  // (`perform`), so that pieces gather into chunks instead of waking it 16 KiB at a time.
  return true;
}

// The address is read before locking; an abandoned transfer leaves m_error unset.
void Transfer::finish(CURL* easy, CURLcode code) {
  std::string url = effective_url(easy, m_settings.url);
  std::lock_guard lock(m_mutex);
  if (code == CURLE_OK) {
    publish_fallback_head_locked();
  } else if (!m_abandoned) {
    m_error = m_bound_broken ? std::move(*m_bound_broken) : failure(code, url, m_head_published);
  }
  m_finished = true;
  m_waiters.wake_all();
}

Error Transfer::failure(CURLcode code, const std::string& url, bool head_arrived) const {
  // Only before any head has arrived does the redirect limit get its own text; the other texts
  // start with failure_kind's phrase.
  if (!head_arrived && code == CURLE_TOO_MANY_REDIRECTS) {
    return fail("error following redirect for url (" + url + "): too many redirects");
  }
  std::string detail;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    detail = "operation timed out";
  } else if (m_error_buffer[0] != '\0') {
    detail = std::string(trim(m_error_buffer));
  } else {
    detail = curl_easy_strerror(code);
  }
  return fail(std::string(failure_kind(head_arrived)) + " for url (" + url + "): " + detail);
}

Error Transfer::bound_failure(const std::string& detail, bool head_arrived) const {
  return fail(std::string(failure_kind(head_arrived)) + " for url (" +
              effective_url(m_easy, m_settings.url) + "): " + detail);
}

// A published head wins even when the transfer has also finished; a finish with neither head nor
// error gives a bare error text.
runtime::Task<Result<void>> Transfer::wait_for_head() {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_head_ready) co_return ok();
      if (m_finished) {
        co_return m_error ? *m_error
                          : fail("error sending request for url (" + m_settings.url + ")");
      }
    }
    co_await runtime::wait_on(m_mutex, m_waiters, [this] { return m_head_ready || m_finished; });
  }
}

runtime::Task<Result<std::optional<std::string>>> Transfer::next_chunk() {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (!m_chunks.empty()) {
        std::string chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        // Taking a chunk frees room, so the curl thread waiting in body_piece may go on.
        m_buffered -= chunk.size();
        m_has_space.notify_one();
        co_return std::optional<std::string>(std::move(chunk));
      }
      // Every buffered chunk is handed out before the end or an error is reported.
      if (m_finished) {
        if (m_error) co_return *m_error;
        co_return std::optional<std::string>();
      }
    }
    co_await runtime::wait_on(m_mutex, m_waiters,
                              [this] { return !m_chunks.empty() || m_finished; });
  }
}

runtime::Task<Result<std::string>> Transfer::rest_of_body(
    std::optional<std::uint64_t> expected_length) {
  {
    std::lock_guard lock(m_mutex);
    // From now on body_piece appends straight into m_collected, without the buffer limit.
    m_collecting = true;
    std::size_t room = m_buffered;
    // Reserves for the declared length, capped at kReserveLimit, but never less than what is
    // already buffered.
    if (expected_length) {
      room = std::max<std::size_t>(room, static_cast<std::size_t>(std::min<std::uint64_t>(
                                             *expected_length, std::uint64_t{kReserveLimit})));
    }
    m_collected.reserve(room);
    ready_to_fill(m_collected.data(), m_collected.capacity());
    for (auto& chunk : m_chunks) m_collected += chunk;
    m_chunks.clear();
    m_buffered = 0;
    m_has_space.notify_all();
  }
  co_await runtime::wait_on(m_mutex, m_waiters, [this] { return m_finished; });
  std::lock_guard lock(m_mutex);
  if (m_error) co_return *m_error;
  co_return std::move(m_collected);
}

void Transfer::abandon() {
  // Set before taking the lock, so the callbacks and perform's loop stop at their next check; the
  // wakeup ends a pending curl_multi_poll at once.
  m_abandoned = true;
  std::lock_guard lock(m_mutex);
  if (m_multi) curl_multi_wakeup(m_multi);
  m_chunks.clear();
  m_buffered = 0;
  m_collected.clear();
  m_has_space.notify_all();
}

}  // namespace http::detail
