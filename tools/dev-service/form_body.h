#pragma once

#include <map>
#include <string>
#include <string_view>

#include "runtime/result.h"

// The fields of an application/x-www-form-urlencoded body. Stricter than browsers: a broken
// percent escape, text that is not UTF-8 or a field given twice makes the whole form
// malformed, so that a client bug shows up as a clear 400 instead of a guessed value.
using FormFields = std::map<std::string, std::string, std::less<>>;

Result<FormFields> parse_form_body(std::string_view body);

// Decodes one query or form component ("+" is a blank); fails on a broken escape or bytes
// that are not UTF-8.
Result<std::string> decode_form_component(std::string_view text);
