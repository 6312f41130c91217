#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "settings/ini_document.h"

// Writes INI text: the general section without a header, then each named section as
// "[name]", entries as "key=value", every line ending in CR LF, and one empty line before
// each section with entries except the first. Backslashes and ASCII control characters in
// names, keys and values are escaped (\\ \0 \a \b \t \n \v \f \r, others \xHHHH); nothing
// else is. Comments, quotes and spacing of what was read are not kept.
std::string write_ini(const IniDocument& document);
std::string escape_ini_text(std::string_view text);

// Writes `document` to `path` without ever leaving it half-written: the text goes to a new
// file beside the target and is renamed over it. The system's text on failure.
Result<void> write_ini_file(const std::filesystem::path& path, const IniDocument& document);
