#pragma once

// The one include for code that talks to the Win32 window API: the real API on Windows,
// our stand-in elsewhere.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "win32/windows_api.h"
#endif
