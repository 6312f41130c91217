#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/json.h"

// The messages between the page API script and the shell. The page posts JSON text to the
// script message handler; the shell answers by evaluating small scripts that call the two
// hidden functions that the page API script defines.
namespace shell {

// The name under which the page API posts its messages.
inline constexpr const char* kMessageHandlerName = "launcher";

// Names of the shell's own calls; every other name is a backend command.
inline constexpr std::string_view kReadyCall = "shell|ready";
inline constexpr std::string_view kPaintedCall = "shell|painted";
inline constexpr std::string_view kMinimizeCall = "shell|minimize";
inline constexpr std::string_view kCloseCall = "shell|close";
inline constexpr std::string_view kStartDraggingCall = "shell|start_dragging";
inline constexpr std::string_view kMessageCall = "shell|message";

// The page's document is parsed and its API is in place: queued events may be delivered.
struct PageReady {};

// The page's first frame has been drawn: the window has something to show.
struct PagePainted {};

// One call awaiting an answer: {id, name, args}.
struct PageCall {
  std::int64_t id = 0;
  std::string name;
  Json args;
};

// A message that is neither (not JSON, or without a usable id): nothing can be answered.
struct UnreadableMessage {};

using PageMessage = std::variant<UnreadableMessage, PageReady, PagePainted, PageCall>;

PageMessage parse_page_message(std::string_view text);

// JSON text of a value as a script literal. Text that is not valid UTF-8 is replaced
// rather than failing, since file names from the disk may hold any bytes.
std::string to_script_literal(const Json& value);

// The script that settles call `id` with `value`: resolved when `resolved`, else rejected.
std::string settle_script(std::int64_t id, bool resolved, const Json& value);

// The script that hands `payload` to the listeners of `event` that exist when it runs.
std::string event_script(std::string_view event, const Json& payload);

}  // namespace shell
