#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/result.h"
#include "settings/ini_document.h"

// Reads INI text with quotes and escapes:
// - a leading UTF-8 byte-order mark is skipped; the rest must be valid UTF-8;
// - ";" or "#" in the first column starts a comment line; anywhere else before an item it is
//   an error ("doesn't support inline comment"); inside a value it is an ordinary character;
// - "[name]" starts a section; "key=value" or "key:value" is an entry (a key may span lines;
//   an empty one is "missing key"); a value may be quoted with " or ' (the quotes may span
//   lines and the rest of the line is appended); names, keys and values are trimmed;
// - escapes: \0 \a \b \t \r \n, backslash + line break (nothing), \xHHHH, and backslash +
//   any other character for that character.
// A syntax error reads "<line from 0>:<column from 1> <description>".
Result<IniDocument> parse_ini(std::string_view text);

// Unicode White_Space: what the reader skips before an item and trims from names, keys and
// values (after decoding escapes).
bool is_ini_white_space(char32_t c);

// Reads a whole file: the system's text when it cannot be opened or read,
// "stream did not contain valid UTF-8", or a syntax error as above.
Result<IniDocument> read_ini_file(const std::filesystem::path& path);
