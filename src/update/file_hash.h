#pragma once

#include <filesystem>
#include <string>

#include "runtime/result.h"

// The SHA-256 of the file at `path` as 64 lower-case hexadecimal characters, or
// "Failed to open file: ..." / "Failed to read file: ...". Streamed: memory stays flat
// whatever the file's size. Only a regular file is read (see `digest_file`).
Result<std::string> file_sha256_hex(const std::filesystem::path& path);
