#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "settings/ini_document.h"

// Where a text stands in the file; each place has its own characters that the reader takes
// for syntax.
enum class IniPlace { SectionName, Key, Value };

// Writes INI text: the general section without a header, then each named section as
// "[name]", entries as "key=value", every line ending in CR LF, and one empty line before
// each section with entries except the first. Comments, quotes and spacing of what was
// read are not kept.
std::string write_ini(const IniDocument& document);

// Escapes so that the reader gives back `text` unchanged (only white space at its ends is
// lost: the reader trims it after decoding): backslashes and ASCII control characters
// everywhere (\\ \0 \a \b \t \n \r, others \xHHHH), and with a backslash what the reader
// would take for syntax at `place`: "]" in a section name; "=" and ":" in a key, and ";",
// "#", "[" or U+FEFF (a byte-order mark when the key opens the file) at its start; a quote
// at the start of a value; white space at the start of a key or a value, which the reader
// would skip before looking at the first character.
std::string escape_ini_text(std::string_view text, IniPlace place);

// Writes `document` to `path` without ever leaving it half-written: the text goes to a new
// file beside the target and is renamed over it. The system's text on failure.
Result<void> write_ini_file(const std::filesystem::path& path, const IniDocument& document);
