#pragma once

#include <chrono>
#include <string>

// A duration in its shortest exact form: 2.5s, 3s, 12.5ms, 1.25µs, 800ns.
std::string format_elapsed(std::chrono::nanoseconds elapsed);
