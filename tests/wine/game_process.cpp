/*
 * Starts one game program the way the launcher does and waits for it to end. The given settings go
 * into this process's environment, which the child inherits, and the child's standard output goes
 * to a newly created file. The wait is bounded by a time limit: a child that outlives it is
 * terminated, and its GameRun reports a failure with ended left false.
 */
#include "game_process.h"

namespace host {

namespace {

std::string system_error_text(DWORD code) {
  return "error " + std::to_string(code);
}

}  // namespace

GameRun run_game_process(const std::filesystem::path& program,
                         const std::vector<std::pair<std::wstring, std::wstring>>& settings,
                         const std::filesystem::path& output, std::chrono::milliseconds limit) {
  GameRun run;
  // The child inherits this process's environment, as the game inherits the launcher's.
  for (const auto& [name, value] : settings) SetEnvironmentVariableW(name.c_str(), value.c_str());

  SECURITY_ATTRIBUTES inherited{};
  inherited.nLength = sizeof inherited;
  // The handle must be inheritable, and CreateProcessW below passes TRUE for handle inheritance,
  // for the child to write into the file.
  inherited.bInheritHandle = TRUE;
  HANDLE output_file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output_file == INVALID_HANDLE_VALUE) {
    run.failure = "cannot create the output file: " + system_error_text(GetLastError());
    return run;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output_file;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // CreateProcessW may write into its command-line buffer, so the line is built in a mutable
  // wstring.
  std::wstring command_line = L"\"" + program.wstring() + L"\" -LANGUAGEEXT=EUR";
  PROCESS_INFORMATION process{};
  BOOL created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &process);
  // The error is read at once, before CloseHandle can overwrite it.
  DWORD create_error = GetLastError();
  // Only the parent's copy is closed; the child keeps its own inherited handle.
  CloseHandle(output_file);
  if (!created) {
    run.failure = "CreateProcessW failed: " + system_error_text(create_error);
    return run;
  }
  run.started = true;
  CloseHandle(process.hThread);

  DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count()));
  if (waited == WAIT_OBJECT_0) {
    run.ended = GetExitCodeProcess(process.hProcess, &run.exit_code) != FALSE;
    if (!run.ended) run.failure = "GetExitCodeProcess failed: " + system_error_text(GetLastError());
  } else {
    run.failure = waited == WAIT_TIMEOUT ? "the game did not end in time"
                                         : "waiting failed: " + system_error_text(GetLastError());
    // A child stopped this way exits with code 1. run.ended stays false, so its exit code is never
    // read.
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
  }
  CloseHandle(process.hProcess);
  return run;
}

}  // namespace host
