#include "runtime/json_text.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace {

// The members of an object by position; the map's own operator[] takes keys only.
using Members = Json::object_t::Container;

Members& members_of(Json& object) {
  return object.get_ref<Json::object_t&>();
}

// Builds the value from the parser's events. The library's own builder looks every new
// member up in the members before it, which takes time in the square of their number; this
// one keeps a hash index once an object grows past a few members.
class JsonBuilder {
 public:
  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return place(Json(value)); }
  bool string(std::string& value) { return place(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return place(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    Frame& frame = m_open.back();
    Members& members = members_of(*frame.container);
    if (auto position = find_member(frame, name)) {
      frame.slot = &members[*position].second;
      return true;
    }
    if (!frame.index.empty()) frame.index.emplace(name, members.size());
    members.emplace_back(std::move(name), nullptr);
    frame.slot = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
    m_error = error.what();
    return false;
  }

  bool too_deep() const { return m_too_deep; }
  // Arrays and objects begun, the one refused for its depth included.
  std::size_t opened() const { return m_opened; }
  const std::string& error() const { return m_error; }
  Json take() { return std::move(m_root); }

 private:
  // Below this many members a plain walk is cheaper than an index.
  static constexpr std::size_t kIndexFrom = 16;

  struct Frame {
    Json* container = nullptr;
    Json* slot = nullptr;  // where the value after the last key goes
    std::unordered_map<std::string, std::size_t> index;
  };

  static std::optional<std::size_t> find_member(Frame& frame, const std::string& name) {
    const Members& members = members_of(*frame.container);
    if (frame.index.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == name) return i;
      }
      if (members.size() >= kIndexFrom) {
        for (std::size_t i = 0; i < members.size(); ++i) frame.index.emplace(members[i].first, i);
      }
      return std::nullopt;
    }
    auto found = frame.index.find(name);
    if (found == frame.index.end()) return std::nullopt;
    return found->second;
  }

  // The slot that the next value fills; values are never moved once placed, so a pointer to
  // an open container stays good until it closes.
  Json* slot_for_value() {
    if (m_open.empty()) return &m_root;
    Frame& frame = m_open.back();
    if (frame.container->is_array()) {
      auto& elements = frame.container->get_ref<Json::array_t&>();
      elements.emplace_back();
      return &elements.back();
    }
    return frame.slot;
  }

  bool place(Json value) {
    *slot_for_value() = std::move(value);
    return true;
  }

  bool open(Json container) {
    ++m_opened;
    if (m_open.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      m_too_deep = true;
      return false;
    }
    Json* slot = slot_for_value();
    *slot = std::move(container);
    m_open.push_back(Frame{slot, nullptr, {}});
    return true;
  }

  bool close() {
    m_open.pop_back();
    return true;
  }

  Json m_root;
  std::vector<Frame> m_open;
  std::size_t m_opened = 0;
  bool m_too_deep = false;
  std::string m_error;
};

// Where the `count`th opening bracket outside strings stands, as the reader counts lines
// and columns. The text before it has been read without fault, so its strings are closed.
std::string too_deep_error(std::string_view text, std::size_t count) {
  std::size_t line = 1, line_start = 0, seen = 0, i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if ((c == '[' || c == '{') && ++seen == count) {
      break;
    }
  }
  return fmt::format(
      "[json.exception.parse_error.101] parse error at line {}, column {}: syntax error while "
      "parsing value - arrays and objects nested more than {} deep",
      line, i - line_start + 1, kMaxJsonDepth);
}

// The JSON library takes a NUL byte for the end of its input, so it reads a whole value
// followed by a NUL and anything at all. No JSON text holds a raw NUL (inside a string the
// library refuses it itself), so one after the value is a fault there, described as the
// library describes other text after the value.
std::string nul_after_value_error(std::string_view text, std::size_t nul) {
  std::size_t line_start = text.rfind('\n', nul);
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < nul; ++i) line += text[i] == '\n';
  return fmt::format(
      "[json.exception.parse_error.101] parse error at line {}, column {}: syntax error while "
      "parsing value - unexpected NUL byte; expected end of input",
      line, nul - line_start + 1);
}

}  // namespace

Result<Json> parse_json_text(std::string_view text) {
  JsonBuilder builder;
  if (Json::sax_parse(text, &builder)) {
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
      return fail(nul_after_value_error(text, nul));
    }
    return builder.take();
  }
  if (builder.too_deep()) return fail(too_deep_error(text, builder.opened()));
  return fail(builder.error());
}
