#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/result.h"

// A program started by a test, with its standard output and error going to one file. It is
// killed when the object goes, and with the test process if that dies first.
class TestProcess {
 public:
  static Result<std::unique_ptr<TestProcess>> start(const std::vector<std::string>& command,
                                                    const std::filesystem::path& working_folder,
                                                    const std::filesystem::path& output_file);
  ~TestProcess();
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  pid_t pid() const { return m_pid; }
  // The exit code (128 + the signal for a process ended by a signal), or nothing if the
  // process still runs after `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  std::string output() const;

 private:
  TestProcess(pid_t pid, std::filesystem::path output_file)
      : m_pid(pid), m_output_file(std::move(output_file)) {}

  pid_t m_pid;
  std::filesystem::path m_output_file;
  std::optional<int> m_exit_code;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_loopback_port();
