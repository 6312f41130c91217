/*
 * Keeps the last error per thread, as Win32 does.
 */
#include "win32/windows_api.h"

namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}  // namespace

DWORD WINAPI GetLastError() {
  return t_last_error;
}

void WINAPI SetLastError(DWORD code) {
  t_last_error = code;
}
