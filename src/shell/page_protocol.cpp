/*
 * Parses the page's JSON messages into the PageMessage variant and builds the scripts that answer
 * them by calling the page API's hidden settle and emit functions.
 */
#include "shell/page_protocol.h"

#include <fmt/format.h>

#include "runtime/json_text.h"

namespace shell {

PageMessage parse_page_message(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed || !parsed->is_object()) return UnreadableMessage{};
  Json& message = *parsed;
  auto name = message.find("name");
  std::string name_text =
      name != message.end() && name->is_string() ? name->get<std::string>() : "";
  // The ready and painted notices carry no id, so they are recognised by name before an id is
  // required.
  if (name_text == kReadyCall) return PageReady{};
  if (name_text == kPaintedCall) return PagePainted{};

  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return UnreadableMessage{};
  PageCall call;
  call.id = id->get<std::int64_t>();
  call.name = std::move(name_text);
  auto args = message.find("args");
  // A missing args becomes an empty object; an args that is present is kept whatever its JSON
  // type.
  call.args = args == message.end() ? Json::object() : std::move(*args);
  return call;
}

std::string to_script_literal(const Json& value) {
  // Compact output (indent -1) keeps the literal on one line.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string settle_script(std::int64_t id, bool resolved, const Json& value) {
  return fmt::format("window.__launcherSettle({}, {}, {});", id, resolved ? "true" : "false",
                     to_script_literal(value));
}

std::string event_script(std::string_view event, const Json& payload) {
  return fmt::format("window.__launcherEmit({}, {});", to_script_literal(Json(std::string(event))),
                     to_script_literal(payload));
}

}  // namespace shell
