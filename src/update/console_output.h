#pragma once

#include <cstdio>
#include <string_view>

#include "runtime/json.h"

// Writes `text` and a line break as one write, so that lines printed by several workers at
// once never interleave.
void print_line(std::FILE* stream, std::string_view text);

// Event payloads carry floats that are not finite (a division by zero) as null.
Json finite_or_null(double value);
