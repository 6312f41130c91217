#pragma once

// Starting the programs a test talks to (the game client, a second copy of the test program)
// on Linux and on Windows alike.

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "win32/win32.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;
#endif

namespace test_process {

// A started program. One still running when its Child goes is killed and waited for.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept {
    std::swap(m_id, other.m_id);
#ifdef _WIN32
    std::swap(m_process, other.m_process);
#endif
    return *this;
  }
  ~Child() {
    kill();
  }

  bool started() const {
    return m_id != 0;
  }
  std::uint32_t id() const {
    return m_id;
  }

  // Waits for its end: the exit code as the system keeps it, or -1 when it was killed by a
  // signal or cannot be waited for.
  std::int64_t wait() {
    if (!started()) return -1;
    std::int64_t code = -1;
#ifdef _WIN32
    DWORD status = 0;
    if (WaitForSingleObject(m_process, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(m_process, &status)) {
      code = status;
    }
    CloseHandle(m_process);
    m_process = nullptr;
#else
    int status = 0;
    while (::waitpid(static_cast<pid_t>(m_id), &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
#endif
    m_id = 0;
    return code;
  }

  void kill() {
    if (!started()) return;
#ifdef _WIN32
    TerminateProcess(m_process, 1);
#else
    ::kill(static_cast<pid_t>(m_id), SIGKILL);
#endif
    wait();
  }

 private:
  friend Child start(const std::filesystem::path&, const std::vector<std::string>&,
                     const std::map<std::string, std::string>&, const std::filesystem::path&);
  std::uint32_t m_id = 0;
#ifdef _WIN32
  HANDLE m_process = nullptr;
#endif
};

#ifdef _WIN32
inline std::wstring widened(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                   wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(std::max(length, 0)));
  return wide;
}
#endif

// Starts `program` with `arguments` (the program itself not included), this process's
// environment with `settings` added (this process's own is not touched: other threads read
// it), and its standard output into the file `output` when one is given. A Child that has
// not started when the program cannot be started.
inline Child start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& settings = {},
                   const std::filesystem::path& output = {}) {
  Child child;
#ifdef _WIN32
  std::wstring environment;
  const wchar_t* inherited = GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; *entry != 0; entry += std::wcslen(entry) + 1) {
    std::wstring text = entry;
    std::wstring name = text.substr(0, text.find(L'=', 1));
    bool replaced = false;
    for (const auto& setting : settings) replaced = replaced || widened(setting.first) == name;
    if (!replaced) environment += text + L'\0';
  }
  FreeEnvironmentStringsW(const_cast<wchar_t*>(inherited));
  for (const auto& [name, value] : settings) {
    environment += widened(name) + L'=' + widened(value) + L'\0';
  }
  environment += L'\0';

  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  for (const auto& argument : arguments) command_line += L" \"" + widened(argument) + L"\"";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE output_file = INVALID_HANDLE_VALUE;
  if (!output.empty()) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    output_file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output_file == INVALID_HANDLE_VALUE) return child;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output_file;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  BOOL created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                output.empty() ? FALSE : TRUE, CREATE_UNICODE_ENVIRONMENT,
                                environment.data(), nullptr, &startup, &process);
  if (output_file != INVALID_HANDLE_VALUE) CloseHandle(output_file);
  if (!created) return child;
  CloseHandle(process.hThread);
  child.m_process = process.hProcess;
  child.m_id = process.dwProcessId;
#else
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (!settings.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string path = program.string();
  std::vector<std::string> words = {path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  pid_t pid = 0;
  int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error == 0) child.m_id = static_cast<std::uint32_t>(pid);
#endif
  return child;
}

// The running test program, for starting a second copy of it.
inline std::filesystem::path this_program() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

}  // namespace test_process
