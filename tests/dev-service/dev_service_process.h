/*
 * Runs the built development service as a child process and gives tests an HTTP client to talk to
 * it. The constructor forks, sends the child's standard output and error into one pipe, and
 * executes the program with the chosen ports and folders. It then reads the output until "Ready;"
 * and takes the actual ports from the lines naming the two servers, so a port of 0 lets the
 * service choose. stop() and wait_for_exit() read the remaining output and reap the child, and the
 * destructor calls stop(), so output() ends up holding everything printed. fetch() makes one
 * libcurl request without any proxy and with a 20 second limit, and gathers the outcome in a
 * Fetched.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <curl/curl.h>

// The built development service, run as the separate program it is, on free loopback ports,
// with its data and game folders chosen by the test.
class DevServiceProcess {
 public:
  DevServiceProcess(const std::filesystem::path& data_folder,
                    const std::filesystem::path& game_folder, int http_port = 0,
                    int https_port = 0) {
    // The full path is used because execv does not search PATH. The build folder comes from a
    // compile-time definition.
    std::vector<std::string> arguments{std::string(WRENFALL_BUILD_DIR) + "/wrenfall-dev-service",
                                       "--http-port",
                                       std::to_string(http_port),
                                       "--https-port",
                                       std::to_string(https_port),
                                       "--data",
                                       data_folder.string(),
                                       "--game",
                                       game_folder.string()};
    int output[2];
    // With O_CLOEXEC, the original pipe descriptors close at exec. Only the service's descriptors
    // 1 and 2 keep the write end open, so the parent sees end of output once the service closes
    // them.
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    // Child side. Exit code 127 marks a failed execv.
    if (m_pid == 0) {
      ::dup2(output[1], 1);
      ::dup2(output[1], 2);
      std::vector<char*> argv;
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(output[1]);
    // The parent has closed its copy of the write end, so a read returns 0 once the service's side
    // is closed.
    m_output = output[0];
    read_until_ready();
  }

  ~DevServiceProcess() { stop(); }
  DevServiceProcess(const DevServiceProcess&) = delete;
  DevServiceProcess& operator=(const DevServiceProcess&) = delete;

  // False when either server line was missing from the output, for example when start-up failed.
  bool ready() const { return m_http_port > 0 && m_https_port > 0; }
  std::string http_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_http_port) + path;
  }
  std::string https_url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(m_https_port) + path;
  }
  int http_port() const { return m_http_port; }
  int https_port() const { return m_https_port; }

  // Asks the service to stop (SIGTERM), waits for it, and returns its exit code (-1 for a
  // signal). Everything it printed is in `output()` afterwards.
  int stop() {
    // After a reap, m_pid is -1, so further calls and the destructor only return the stored code.
    if (m_pid <= 0) return m_exit_code;
    ::kill(m_pid, SIGTERM);
    // An empty marker reads until the output ends or 10 seconds pass.
    read_output(std::chrono::seconds(10), "");
    return reap();
  }

  // Waits for a service that ends on its own (a start-up failure).
  int wait_for_exit() {
    read_output(std::chrono::seconds(10), "");
    return reap();
  }

  const std::string& output() const { return m_text; }

 private:
  void read_until_ready() {
    read_output(std::chrono::seconds(20), "Ready;");
    std::smatch match;
    // The ports are taken from the service's own start-up lines, which matters when port 0 was
    // requested.
    if (std::regex_search(m_text, match,
                          std::regex(R"(Account backend: http://127\.0\.0\.1:(\d+))"))) {
      m_http_port = std::stoi(match[1]);
    }
    if (std::regex_search(m_text, match,
                          std::regex(R"(File server: https://127\.0\.0\.1:(\d+))"))) {
      m_https_port = std::stoi(match[1]);
    }
  }

  // Reads until `marker` has been printed, the output ends, or the time is up.
  void read_output(std::chrono::seconds limit, const std::string& marker) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Stops once the marker appears or the pipe is closed. An empty marker never matches early.
    while (m_output >= 0 && (marker.empty() || m_text.find(marker) == std::string::npos)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd poll_entry{m_output, POLLIN, 0};
      // On a poll timeout or an interruption, the loop goes round again and the remaining time is
      // recalculated from the deadline.
      if (::poll(&poll_entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t count = ::read(m_output, buffer, sizeof buffer);
      // 0 means every write end is closed; an error is treated the same way.
      if (count <= 0) {
        ::close(m_output);
        m_output = -1;
        return;
      }
      m_text.append(buffer, static_cast<size_t>(count));
    }
  }

  // A service that does not end in time is killed, so that a fault fails the test instead
  // of hanging it; its exit code is then -1.
  int reap() {
    int status = 0;
    pid_t reaped = 0;
    // 500 attempts 10 ms apart give the service about five seconds to end.
    for (int attempt = 0; attempt < 500 && reaped == 0; ++attempt) {
      reaped = ::waitpid(m_pid, &status, WNOHANG);
      if (reaped == 0) ::usleep(10000);
    }
    if (reaped == 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      m_text += "\n[the service did not end and was killed]\n";
      m_exit_code = -1;
    } else if (reaped == m_pid) {
      // A process ended by a signal, rather than by exit, reports -1.
      m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    m_pid = -1;
    if (m_output >= 0) ::close(m_output);
    m_output = -1;
    return m_exit_code;
  }

  pid_t m_pid = -1;
  int m_output = -1;
  int m_exit_code = -1;
  int m_http_port = 0;
  int m_https_port = 0;
  std::string m_text;
};

// One HTTP exchange through libcurl, the library the launcher's own client is built on.
struct Fetched {
  // True only when curl_easy_perform returned CURLE_OK. An HTTP error status such as 404 still
  // counts as transferred.
  bool transferred = false;
  std::string error;
  long status = 0;
  std::string content_type;
  std::string body;
};

struct FetchOptions {
  std::optional<std::string> post_body;
  std::string content_type = "application/x-www-form-urlencoded";
  std::string ca_file;      // trusted authority for https; the system's store when empty
  bool path_as_is = false;  // send "/../" as written instead of resolving it
};

inline Fetched fetch(const std::string& url, const FetchOptions& options = {}) {
  static std::once_flag once;
  // std::call_once runs libcurl's global set-up exactly once, even when several threads fetch.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Fetched fetched;
  CURL* curl = curl_easy_init();
  // When no handle can be made, the empty Fetched is returned, with transferred false and no error
  // text.
  if (!curl) return fetched;
  // The unary plus turns the captureless lambda into a plain function pointer, which
  // curl_easy_setopt needs as a C callback.
  auto append = +[](char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  };
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // "*" bypasses every proxy, so loopback requests never go through one named in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Stops libcurl from using signals for its timeouts, which is needed in a multithreaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  if (options.path_as_is) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (options.post_body) {
    headers = curl_slist_append(headers, ("Content-Type: " + options.content_type).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.post_body->c_str());
    // The length is set explicitly, so the body is not measured by searching for a terminating
    // zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.post_body->size()));
  }
  CURLcode code = curl_easy_perform(curl);
  fetched.transferred = code == CURLE_OK;
  // Prefers the detailed text libcurl wrote into the buffer, and falls back to the generic text
  // for the result code.
  fetched.error = error[0] ? error : curl_easy_strerror(code);
  // The status stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  char* type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    fetched.content_type = type;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return fetched;
}
