#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"

// The optional `.env` file: KEY=VALUE lines that fill the process environment at start-up.
//
// Accepted lines: blank lines and "#" comments; KEY=VALUE with an optional "export " in
// front; KEY is letters, digits, "_" and "."; VALUE is bare (spaces around it trimmed, a
// " #" starts a comment), in single quotes (taken as written) or in double quotes (with
// the escapes \n \t \r \" \\ \$). Anything else is a malformed line.

struct DotenvVariable {
  std::string name;
  std::string value;
};

// One line of the file: the variable it sets, nothing for a blank or comment line, or the
// reason it is malformed.
Result<std::optional<DotenvVariable>> parse_dotenv_line(std::string_view line);

// Whoever may write a `.env` decides whom the launcher trusts (SSL_CERT_FILE, the proxy
// variables), so one is loaded only when it belongs to the current user or to root and
// neither its group nor others may write to it. Otherwise the line to show on standard
// error, "Ignoring <file>: " and the reason; nothing when the file may be loaded.
std::optional<std::string> dotenv_distrust(const std::filesystem::path& file, uid_t owner,
                                           mode_t mode, uid_t user);

// The nearest `.env` that may be loaded: in `start`, then in each parent folder up to the
// root. One that may not is passed over as if it were missing, and `ignored` hears why.
std::optional<std::filesystem::path> find_dotenv(
    const std::filesystem::path& start,
    const std::function<void(const std::string&)>& ignored = nullptr);

// Sets every variable of `file` that the environment does not hold yet, line by line. Stops
// at the first malformed line (the variables before it stay set) and fails with the reason.
// The open file is checked again as above, so a file swapped in after the search is refused.
Result<void> load_dotenv_file(const std::filesystem::path& file);

// Start-up's step: finds and loads the nearest `.env` from the current folder; every
// failure is ignored, since the file is optional and the program reads no setting of its
// own from the environment. Each `.env` passed over is named on standard error.
void load_dotenv();
