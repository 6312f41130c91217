#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
// Every check of UTF-8 in the launcher goes through here, so that they all agree.

// One step through UTF-8 text.
struct Utf8Sequence {
  // Bytes taken: the whole sequence, or for ill-formed bytes the longest start of a
  // sequence that could still have become well-formed (at least one byte).
  std::size_t length = 0;
  // The character; U+FFFD for ill-formed bytes.
  char32_t code_point = 0;
  bool valid = false;
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Reads the sequence that starts at `text[index]`; `index` must lie inside `text`.
Utf8Sequence read_utf8_sequence(std::string_view text, std::size_t index);

bool is_valid_utf8(std::string_view text);

// `bytes` read as UTF-8, each ill-formed stretch (as `read_utf8_sequence` takes it)
// replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends `code_point` (at most U+10FFFF, not a surrogate) in UTF-8.
void append_utf8(std::string& out, char32_t code_point);
