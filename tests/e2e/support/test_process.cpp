/*
 * Runs a test's child program by fork and exec, with standard output and error sent to a file and
 * a chosen working folder, then follows its end by polling waitpid. The exit code is kept in the
 * object once reaped, so later waits return it at once and the destructor leaves the process
 * alone. A helper also asks the kernel for an unused loopback port.
 */
#include "e2e/support/test_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

Result<std::unique_ptr<TestProcess>> TestProcess::start(const std::vector<std::string>& command,
                                                        const std::filesystem::path& working_folder,
                                                        const std::filesystem::path& output_file) {
  // argv is built before fork so the child only reads memory that already exists; the pointers
  // stay valid while `command` lives, and execvp needs the closing nullptr.
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  // Converted in the parent so the child needs no allocation before exec.
  std::string folder = working_folder.string();
  std::string output = output_file.string();
  // Taken before fork so the child can tell whether its parent already died.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended between fork and prctl, the child was already reparented and would never
    // get SIGKILL, so it quits instead.
    if (getppid() != parent) _exit(127);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || chdir(folder.c_str()) != 0) _exit(127);
    // Both streams share one descriptor, so output() reads them interleaved in write order.
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execvp(argv[0], argv.data());
    // Reached only when exec fails; start still returns success, and wait_for_exit later reports
    // 127.
    _exit(127);
  }
  if (pid < 0) return fail("fork failed");
  return std::unique_ptr<TestProcess>(new TestProcess(pid, output_file));
}

TestProcess::~TestProcess() {
  // Once reaped, the pid may belong to another process, so it is not killed.
  if (m_exit_code) return;
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
}

std::optional<int> TestProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!m_exit_code) {
    int status = 0;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      // A process ended by SIGKILL (9) gives 137.
      m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Checked after waitpid, so a zero timeout still polls once.
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return m_exit_code;
}

std::string TestProcess::output() const {
  std::ifstream in(m_output_file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binding to port 0 lets the kernel pick a port, which getsockname reads back; 0 is returned if
// either call fails.
int free_loopback_port() {
  int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(socket_fd);
  return port;
}
