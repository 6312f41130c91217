#include "shell/support/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace test_display {

namespace {

struct Server {
  pid_t pid = -1;
  std::string display;
  std::string error;

  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

void start(Server& server) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    server.error = "pipe failed";
    return;
  }
  fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
  std::string fd_text = std::to_string(pipe_fds[1]);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1920x1080x24",
           "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    server.error = "fork failed";
    return;
  }
  server.pid = pid;
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd waiting{pipe_fds[0], POLLIN, 0};
  while (poll(&waiting, 1, 20000) > 0) {
    char c;
    if (read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(pipe_fds[0]);
  if (number.empty()) {
    server.error = "Xvfb did not start (is the xvfb package installed?)";
    return;
  }
  server.display = ":" + number;
  setenv("DISPLAY", server.display.c_str(), 1);
  // A private display has no desktop session. Without these, GTK and GIO would start a
  // session bus of their own for the display (left running after the tests) and end the
  // process with SIGTERM when that bus goes away with the display.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GIO_USE_VFS", "local", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wrenfall-tests-have-no-session-bus",
         1);
}

}  // namespace

Result<std::string> use_private_display() {
  static Server server;
  static std::once_flag once;
  std::call_once(once, [] { start(server); });
  if (!server.error.empty()) return fail(server.error);
  return server.display;
}

Result<std::string> run_command(const std::string& command) {
  if (auto display = use_private_display(); !display) return fail(display.error());
  std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return fail("cannot run " + command);
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  int status = pclose(pipe);
  if (status != 0) return fail(command + " failed: " + output);
  return output;
}

}  // namespace test_display
