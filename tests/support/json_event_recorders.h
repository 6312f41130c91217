/*
 * Records JSON parse events as one string each, so the streaming reader of json_events and the
 * nlohmann SAX parser can be compared list to list; LibraryEventRecorder forwards the nlohmann
 * callbacks into an EventRecorder and also measures the nesting depth.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/json_events.h"

namespace test {

// Writes every event of the streaming reader down in a form that the JSON library's reading
// (`LibraryEventRecorder`) can be compared with.
struct EventRecorder {
  std::vector<std::string> events;
  bool start_object() { return add("{"); }
  bool end_object() { return add("}"); }
  bool start_array() { return add("["); }
  bool end_array() { return add("]"); }
  bool key(std::string_view key) { return add("key " + std::string(key)); }
  bool string(std::string_view value) { return add("string " + std::string(value)); }
  // Each kind gets its own prefix: an unsigned 7 gives "unsigned 7", a signed -7 gives "signed
  // -7", and a float keeps its source text, so 1.50 stays "float 1.50" and is not reformatted.
  bool number(const json_events::Number& number) {
    switch (number.kind) {
      case json_events::NumberKind::Unsigned:
        return add("unsigned " + std::to_string(number.unsigned_value));
      case json_events::NumberKind::Signed:
        return add("signed " + std::to_string(number.signed_value));
      case json_events::NumberKind::Float:
        return add("float " + std::string(number.text));
    }
    // A kind outside the three stops the parse by returning false.
    return false;
  }
  bool boolean(bool value) { return add(value ? "true" : "false"); }
  bool null() { return add("null"); }
  // Always returns true, so the recorder never stops either reader early.
  bool add(std::string event) {
    events.push_back(std::move(event));
    return true;
  }
};

// The same events as the JSON library's own streaming reader sees them, and the deepest
// nesting it reached.
struct LibraryEventRecorder : nlohmann::json_sax<nlohmann::json> {
  EventRecorder recorder;
  std::size_t deepest = 0;

  bool null() override { return recorder.null(); }
  bool boolean(bool value) override { return recorder.boolean(value); }
  bool number_integer(number_integer_t value) override {
    return recorder.add("signed " + std::to_string(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return recorder.add("unsigned " + std::to_string(value));
  }
  // The parsed value is ignored and the parser's text of the number is recorded, matching how
  // EventRecorder writes floats.
  bool number_float(number_float_t, const string_t& text) override {
    return recorder.add("float " + text);
  }
  bool string(string_t& value) override { return recorder.string(value); }
  // Returning false stops the parse on any binary value, and below on any parse error.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open() && recorder.start_object(); }
  bool key(string_t& key) override { return recorder.key(key); }
  bool end_object() override { return close() && recorder.end_object(); }
  bool start_array(std::size_t) override { return open() && recorder.start_array(); }
  bool end_array() override { return close() && recorder.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open() {
    // The depth grows at each opening and shrinks at each closing; for "[[1],{}]" it peaks at 2,
    // so deepest ends as 2.
    deepest = std::max(deepest, ++m_depth);
    return true;
  }
  bool close() {
    --m_depth;
    return true;
  }
  std::size_t m_depth = 0;
};

}  // namespace test
