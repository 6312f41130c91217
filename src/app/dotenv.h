#pragma once

#include <filesystem>
#include <optional>

#include "runtime/result.h"

// The optional `.env` file: KEY=VALUE lines that fill the process environment at start-up.
//
// Accepted lines: blank lines and "#" comments; KEY=VALUE with an optional "export " in
// front; KEY is letters, digits, "_" and "."; VALUE is bare (spaces around it trimmed, a
// " #" starts a comment), in single quotes (taken as written) or in double quotes (with
// the escapes \n \t \r \" \\ \$). Anything else is a malformed line.

// The nearest `.env`: in `start`, then in each parent folder up to the root.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Sets every variable of `file` that the environment does not hold yet, line by line. Stops
// at the first malformed line (the variables before it stay set) and fails with the reason.
Result<void> load_dotenv_file(const std::filesystem::path& file);

// Start-up's step: finds and loads the nearest `.env` from the current folder; every
// failure is ignored, since the file is optional and the program reads no setting of its
// own from the environment.
void load_dotenv();
