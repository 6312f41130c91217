#include "runtime/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "runtime/errno_text.h"

extern char** environ;

namespace process {

std::string os_error_text(int code) {
  return errno_text(code) + " (os error " + std::to_string(code) + ")";
}

Result<Child> spawn(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec (missing file, a folder, no permission) as
  // its own result, so the caller learns why the program did not start.
  int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return fail(os_error_text(error));
  return Child(pid);
}

Result<ExitStatus> Child::wait() {
  int status = 0;
  for (;;) {
    pid_t done = waitpid(m_pid, &status, 0);
    if (done == m_pid) break;
    if (done < 0 && errno == EINTR) continue;
    return fail(os_error_text(errno));
  }
  ExitStatus exit;
  if (WIFSIGNALED(status)) {
    exit.signaled = true;
    exit.signal = WTERMSIG(status);
  } else {
    exit.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  }
  return exit;
}

}  // namespace process
