#pragma once

#include <string_view>

#include "runtime/json.h"
#include "runtime/result.h"

// The reader of JSON text that comes from outside the program into a document: answers from
// the network, the pages' messages, the service configuration. Documents too large to build
// are read by `json_events::Reader` (runtime/json_events.h), which accepts the same texts
// and refuses with these error texts.

// Arrays and objects nested deeper than this are refused. Copying, comparing and writing a
// `Json` recurse once per level, so a value read here can never exhaust a thread's stack.
inline constexpr int kMaxJsonDepth = 128;

// Reads `text` as one JSON value (a leading UTF-8 byte-order mark and white space around
// the value allowed). Members keep the order in which they first appear; a member that
// occurs twice keeps its first place and its last value. Time and memory grow in
// proportion to the text, however many members an object has.
//
// Fails with the JSON reader's description of the first fault; a NUL byte after the value
// is one (the JSON library alone would stop reading there), and so is nesting past the
// limit, reported where the opening bracket that goes too deep stands:
// "[json.exception.parse_error.101] parse error at line 1, column 129: syntax error while
// parsing value - arrays and objects nested more than 128 deep".
Result<Json> parse_json_text(std::string_view text);
