#pragma once

#include <string>
#include <string_view>

#include "runtime/json.h"
#include "runtime/result.h"

// The service configuration compiled into the program (`config.json`), parsed once on first
// use and read-only afterwards, so lookups from any thread need no lock.

// The string value of `key` (compared exactly), or "<key> must be set in config.json" when
// the member is missing or not a string; "Failed to parse config: ..." when the compiled-in
// text is not JSON.
Result<std::string> get_config_value(std::string_view key);

// Parses the compiled-in text; run by the first lookup only.
Result<Json> load_config();

// The steps behind the two above, for other texts.
Result<Json> parse_config(std::string_view text);
Result<std::string> lookup_config_value(const Result<Json>& config, std::string_view key);
