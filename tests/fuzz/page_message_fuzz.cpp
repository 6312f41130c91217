// The pages' messages as the shell reads them, and the scripts that answer a call: the
// JSON literal in an answer must read back as the very arguments the call carried.
#include <string>
#include <variant>

#include "fuzz_support.h"
#include "shell/page_protocol.h"

namespace {

// The literal between a script's fixed head and its closing ");".
std::string_view literal_in(std::string_view script, std::string_view head) {
  fuzz::require(script.starts_with(head) && script.ends_with(");"), "a script of another shape");
  script.remove_prefix(head.size());
  script.remove_suffix(2);
  return script;
}

void require_literal_reads_as(std::string_view literal, const Json& expected) {
  Json read = Json::parse(literal, nullptr, /*allow_exceptions=*/false);
  fuzz::require(!read.is_discarded(), "a script literal that is not JSON");
  fuzz::require(read == expected, "a script literal that reads as another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  shell::PageMessage message = shell::parse_page_message(fuzz::as_text(data, size));
  auto* call = std::get_if<shell::PageCall>(&message);
  if (!call) return 0;
  fuzz::require(call->name != shell::kReadyCall, "the ready call read as a command");

  std::string head = "window.__launcherSettle(" + std::to_string(call->id) + ", true, ";
  std::string settle = shell::settle_script(call->id, true, call->args);
  require_literal_reads_as(literal_in(settle, head), call->args);

  // An event carries what a command answers; its name is any text.
  std::string event = shell::event_script(call->name, call->args);
  std::string name_literal = shell::to_script_literal(Json(call->name));
  require_literal_reads_as(name_literal, Json(call->name));
  require_literal_reads_as(literal_in(event, "window.__launcherEmit(" + name_literal + ", "),
                           call->args);
  return 0;
}
