/*
 * Parses the JSON text compiled into the program and answers string members by key.
 * get_config_value parses it on first use and keeps the result, including a parse failure, for all
 * later lookups.
 */
#include "settings/service_config.h"

#include "compiled_config.h"
#include "runtime/json_text.h"

Result<Json> parse_config(std::string_view text) {
  auto config = parse_json_text(text);
  if (!config) return fail("Failed to parse config: " + config.error());
  return config;
}

Result<Json> load_config() {
  return parse_config(kCompiledConfigJson);
}

Result<std::string> lookup_config_value(const Result<Json>& config, std::string_view key) {
  // A failed parse is cached, so every lookup returns the same "Failed to parse config" text.
  if (!config) return fail(config.error());
  // A non-object config, a missing member and a non-string member all give the same "must be set"
  // text.
  if (config->is_object()) {
    auto member = config->find(key);
    if (member != config->end() && member->is_string()) return member->get<std::string>();
  }
  return fail(std::string(key) + " must be set in config.json");
}

Result<std::string> get_config_value(std::string_view key) {
  // Initialised once, safely across threads; never destroyed, as lookups may come late.
  static const auto* CONFIG = new Result<Json>(load_config());
  return lookup_config_value(*CONFIG, key);
}
