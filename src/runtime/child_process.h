#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/result.h"

// Starting a program and waiting for its end. The child inherits the caller's working
// directory, environment and standard handles, and is never stopped by us: it outlives
// the launcher if the launcher ends first.
namespace process {

struct ExitStatus {
  // A process that ended on its own has a code; one ended by a signal has none.
  bool signaled = false;
  std::uint32_t code = 0;
  int signal = 0;
};

class Child {
 public:
  explicit Child(int pid) : m_pid(pid) {}
  std::uint32_t id() const { return static_cast<std::uint32_t>(m_pid); }
  // Blocks until the process has ended; call it where blocking is allowed.
  Result<ExitStatus> wait();

 private:
  int m_pid;
};

// Starts `program` with `arguments` (not including the program itself). A failure carries
// the system's description and code, e.g. "No such file or directory (os error 2)".
Result<Child> spawn(const std::string& program, const std::vector<std::string>& arguments);

std::string os_error_text(int code);

}  // namespace process
