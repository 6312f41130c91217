// The streaming reader of outside JSON against the JSON library's own reader:
// the same texts accepted, the same tokens in the same order (numbers of the same kind and
// value), deeper nesting than the limit refused, and an error text for every refusal.
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "runtime/json_events.h"

namespace {

using Events = std::vector<std::string>;

class ReaderEvents {
 public:
  Events events;
  bool start_object() { return add("{"); }
  bool end_object() { return add("}"); }
  bool start_array() { return add("["); }
  bool end_array() { return add("]"); }
  bool key(std::string_view text) { return add("k:" + std::string(text)); }
  bool string(std::string_view text) { return add("s:" + std::string(text)); }
  bool boolean(bool value) { return add(value ? "true" : "false"); }
  bool null() { return add("null"); }
  bool number(const json_events::Number& number) {
    switch (number.kind) {
      case json_events::NumberKind::Unsigned:
        return add("u:" + std::to_string(number.unsigned_value));
      case json_events::NumberKind::Signed:
        return add("i:" + std::to_string(number.signed_value));
      case json_events::NumberKind::Float:
        return add("f:" + std::string(number.text));
    }
    return false;
  }

 private:
  bool add(std::string event) {
    events.push_back(std::move(event));
    return true;
  }
};

class LibraryEvents : public nlohmann::json_sax<nlohmann::json> {
 public:
  Events events;
  std::size_t deepest = 0;

  bool null() override { return add("null"); }
  bool boolean(bool value) override { return add(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return add("i:" + std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override {
    return add("u:" + std::to_string(value));
  }
  bool number_float(number_float_t, const string_t& text) override { return add("f:" + text); }
  bool string(string_t& text) override { return add("s:" + text); }
  bool binary(binary_t&) override { return add("binary"); }
  bool start_object(std::size_t) override { return open("{"); }
  bool start_array(std::size_t) override { return open("["); }
  bool end_object() override { return close("}"); }
  bool end_array() override { return close("]"); }
  bool key(string_t& text) override { return add("k:" + text); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool add(std::string event) {
    events.push_back(std::move(event));
    return true;
  }
  bool open(const char* event) {
    deepest = std::max(deepest, ++m_depth);
    return add(event);
  }
  bool close(const char* event) {
    --m_depth;
    return add(event);
  }
  std::size_t m_depth = 0;
};

bool is_prefix(const Events& shorter, const Events& longer) {
  return shorter.size() <= longer.size() &&
         std::equal(shorter.begin(), shorter.end(), longer.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  ReaderEvents ours;
  json_events::Reader reader(text);
  json_events::Outcome outcome = reader.read(ours);
  LibraryEvents library;
  // The library stops at a NUL byte as at the end of the text; no JSON text holds one.
  bool library_reads =
      nlohmann::json::sax_parse(text, &library) && text.find('\0') == std::string_view::npos;
  bool too_deep = library.deepest > static_cast<std::size_t>(kMaxJsonDepth);

  if (outcome == json_events::Outcome::Done) {
    fuzz::require(library_reads && !too_deep, "a text read that the JSON library refuses");
    fuzz::require(ours.events == library.events, "other tokens than the JSON library's");
    return 0;
  }
  fuzz::require(outcome != json_events::Outcome::Stopped, "stopped though the handler went on");
  if (outcome == json_events::Outcome::TooDeep) {
    fuzz::require(library.deepest > static_cast<std::size_t>(kMaxJsonDepth) || !library_reads,
                  "refused as too deep within the limit");
  } else {
    fuzz::require(!library_reads || too_deep, "a text refused that the JSON library reads");
  }
  fuzz::require(is_prefix(ours.events, library.events) || is_prefix(library.events, ours.events),
                "the tokens before a fault differ from the JSON library's");
  fuzz::require(!json_events::error_text(text).empty(), "a refusal without an error text");
  return 0;
}
