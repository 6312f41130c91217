// The streaming reader of outside JSON against the JSON library's own reader:
// the same texts accepted, the same tokens in the same order (numbers of the same kind and
// value), deeper nesting than the limit refused, and an error text for every refusal.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/json_events.h"
#include "support/json_event_recorders.h"

namespace {

using Events = std::vector<std::string>;

bool is_prefix(const Events& shorter, const Events& longer) {
  return shorter.size() <= longer.size() &&
         std::equal(shorter.begin(), shorter.end(), longer.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  test::EventRecorder ours;
  json_events::Reader reader(text);
  json_events::Outcome outcome = reader.read(ours);
  test::LibraryEventRecorder library;
  // The library stops at a NUL byte as at the end of the text; no JSON text holds one.
  bool library_reads =
      nlohmann::json::sax_parse(text, &library) && text.find('\0') == std::string_view::npos;
  bool too_deep = library.deepest > static_cast<std::size_t>(kMaxJsonDepth);

  if (outcome == json_events::Outcome::Done) {
    fuzz::require(library_reads && !too_deep, "a text read that the JSON library refuses");
    fuzz::require(ours.events == library.recorder.events, "other tokens than the JSON library's");
    return 0;
  }
  fuzz::require(outcome != json_events::Outcome::Stopped, "stopped though the handler went on");
  if (outcome == json_events::Outcome::TooDeep) {
    fuzz::require(library.deepest > static_cast<std::size_t>(kMaxJsonDepth) || !library_reads,
                  "refused as too deep within the limit");
  } else {
    fuzz::require(!library_reads || too_deep, "a text refused that the JSON library reads");
  }
  fuzz::require(is_prefix(ours.events, library.recorder.events) ||
                    is_prefix(library.recorder.events, ours.events),
                "the tokens before a fault differ from the JSON library's");
  fuzz::require(!json_events::error_text(text).empty(), "a refusal without an error text");
  return 0;
}
