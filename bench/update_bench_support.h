#pragma once

// Shared by the update benchmarks: data folders under /tmp that are removed afterwards,
// files of generated content, a quiet standard output for the commands' progress lines,
// the peak resident memory, the settings file the commands read, and the physical limits
// that the figures are compared with, measured in the same run.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/command_call.h"
#include "runtime/task_runtime.h"
#include "support/test_server.h"
#include "update/sha256_stream.h"

namespace bench_support {

// A fresh folder under /tmp, removed with its content when the benchmark program ends.
class DataFolder {
 public:
  explicit DataFolder(const std::string& name) {
    std::string pattern = "/tmp/wrenfall-bench-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  ~DataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Writes `size` bytes of generated content; answers their SHA-256.
inline std::string write_generated_file(const std::filesystem::path& path, std::uint64_t size,
                                        std::uint64_t seed) {
  std::filesystem::create_directories(path.parent_path());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path.string());
  static thread_local std::string block(1 << 20, '\0');
  Sha256Stream digest;
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t written = 0; written < size;) {
    auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
    for (std::size_t i = 0; i + 8 <= piece; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(block.data() + i, &state, 8);
    }
    for (std::size_t i = piece & ~std::size_t{7}; i < piece; ++i) block[i] = 'x';
    std::fwrite(block.data(), 1, piece, file);
    digest.update(block.data(), piece);
    written += piece;
  }
  std::fclose(file);
  return digest.finish_hex();
}

// The settings file `kelvora_config.ini` naming `game_folder`, in `folder`, made the current
// directory so that the commands find it.
inline void use_settings(const std::filesystem::path& folder,
                         const std::filesystem::path& game_folder) {
  std::ofstream(folder / "kelvora_config.ini")
      << "[game]\npath=" << game_folder.string() << "\nlang=EUR\n";
  std::filesystem::current_path(folder);
}

// Sends standard output to /dev/null while alive: the commands print progress lines.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int m_saved = -1;
};

// The peak resident memory of this process (Linux's VmHWM).
inline double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Runs a shell command; throws when it fails.
inline void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Runs a shell command and answers what it printed; throws when it fails.
inline std::string shell_output(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char buffer[4096];
  while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, count);
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return output;
}

// Serves `text` (which must outlive the server) at `path` as a server sends a file: from the
// text as it stands, not copied per request.
inline void serve_json_file(test::TestServer& server, const std::string& path,
                            const std::string& text) {
  server.get(path, [&text](const httplib::Request&, httplib::Response& reply) {
    reply.set_content_provider(
        text.size(), "application/json",
        [&text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(text.data() + offset, length);
        });
  });
}

// The seconds that the plain program `update_file_floor` (beside this benchmark) reports
// for `mode` over the files listed in `list`, one path per line.
inline double floor_program_seconds(const std::string& mode, const std::filesystem::path& list,
                                    const std::string& extra = "") {
  auto program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "update_file_floor";
  auto command = program.string() + " " + mode + " '" + list.string() + "'";
  if (!extra.empty()) command += " '" + extra + "'";
  return std::stod(shell_output(command));
}

// One run of `update_command_once` (beside this benchmark) in `folder`.
struct CommandRun {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs the update command `arguments` (see `update_command_once`) in a fresh process from
// `folder`; throws when it fails or finds files to update.
inline CommandRun command_in_fresh_process(const std::filesystem::path& folder,
                                           const std::string& arguments) {
  auto program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "update_command_once";
  auto output =
      shell_output("cd '" + folder.string() + "' && " + program.string() + " " + arguments);
  CommandRun run;
  std::size_t files = 0;
  if (std::sscanf(output.c_str(), "%lf %zu %lf", &run.seconds, &files, &run.peak_mib) != 3 ||
      files != 0) {
    throw std::runtime_error("the command failed or found changes: " + output);
  }
  return run;
}

// The machine's SHA-256 rate in bytes per second as `openssl speed` measures it over
// 1 MiB blocks for three seconds: one process, or one per core at once (`-multi`).
inline double openssl_sha256_rate(unsigned processes) {
  std::string command = "openssl speed -evp sha256 -bytes 1048576 -seconds 3";
  if (processes > 1) command += " -multi " + std::to_string(processes);
  auto output = shell_output(command + " 2>/dev/null");
  // The last line that starts with the digest's name holds the rate in 1000s of bytes.
  auto line = output.rfind("\nsha256");
  if (line == std::string::npos) throw std::runtime_error("no rate in: " + output);
  return std::stod(output.substr(line + 7)) * 1000.0;
}

// The least time in which the bytes of an installation can be hashed on this machine: all
// of them at the rate of all cores, and never less than its largest file at the rate of one,
// since one file's digest cannot be shared out.
struct HashingLimit {
  double one_core = 0;   // bytes per second
  double all_cores = 0;  // bytes per second

  static HashingLimit measure() {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return HashingLimit{openssl_sha256_rate(1), openssl_sha256_rate(cores)};
  }
  double seconds(std::uint64_t bytes, std::uint64_t largest_file) const {
    return std::max(static_cast<double>(bytes) / all_cores,
                    static_cast<double>(largest_file) / one_core);
  }
};

// The one-minute load average, to tell a quiet machine from a busy one.
inline double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// The fastest of several runs.
struct Best {
  double seconds = std::numeric_limits<double>::infinity();
  void add(double run) { seconds = std::min(seconds, run); }
  double ms() const { return seconds * 1000.0; }
};

// Seconds that `work` took.
template <class Work>
double time_seconds(Work&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class T>
runtime::Task<void> store_outcome(runtime::Task<T> task, std::optional<T>& outcome) {
  outcome.emplace(co_await std::move(task));
}

// Runs a command body to its end on the shell's runtime.
template <class T>
T run_task(runtime::Task<T> task) {
  std::optional<T> outcome;
  runtime::shell_runtime().block_on(store_outcome(std::move(task), outcome));
  return std::move(*outcome);
}

}  // namespace bench_support

namespace bench_support {

// A window whose page has gone: events are dropped without cost.
class NullWindow : public Window {
 public:
  std::string label() const override { return "main"; }
  Result<void> emit(std::string_view, const Json&) override { return ok(); }
};

}  // namespace bench_support
