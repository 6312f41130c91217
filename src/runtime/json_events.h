#pragma once

// The one streaming reader of JSON text from outside the program. It hands tokens to a
// handler as they are met, for documents too large to build first: the service's hash file
// and the hash cache hold a member or an element per file of the installation, and a
// document of them costs several times as much as the check they serve.
//
// It accepts exactly the texts that `parse_json_text` accepts (RFC 8259: no comments, no
// trailing commas, UTF-8 checked inside strings, an optional byte order mark, nesting no
// deeper than `kMaxJsonDepth`) and sees the same numbers: an integer with a minus sign is
// signed, one without is unsigned, and one that does not fit, or has a fraction or an
// exponent, is floating point. On a text it refuses, `error_text` gives the words of
// `parse_json_text`, so that errors read the same everywhere.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json_text.h"

namespace json_events {

enum class NumberKind { Unsigned, Signed, Float };

struct Number {
  NumberKind kind = NumberKind::Unsigned;
  std::uint64_t unsigned_value = 0;  // Unsigned
  std::int64_t signed_value = 0;     // Signed
  std::string_view text;             // as written
};

enum class Container : unsigned char { Object, Array };

enum class Outcome {
  Done,     // a whole document, every token handed over
  Invalid,  // not JSON; nothing after the fault was handed over
  TooDeep,  // nested deeper than kMaxJsonDepth; nothing from there on was handed over
  Stopped,  // the handler answered false
};

// Whether `text` goes into a JSON string as it stands: no quote, backslash, control
// character or byte past ASCII. Writers copy such texts without escaping them.
bool is_plain_json_text(std::string_view text);

// The handler has: start_object(), end_object(), start_array(), end_array(),
// key(std::string_view), string(std::string_view), number(const Number&), boolean(bool) and
// null(), each answering true to go on. Texts are unescaped; a view is valid during the call
// only. `value_start()` is where the value being handed over began, `position()` where the
// reader is now (after a value's last byte when it ends).
class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) {}

  // Reads `text` next, keeping the room that earlier texts needed.
  void reset(std::string_view text) { m_text = text; }

  template <class Handler>
  Outcome read(Handler& handler);

  // Reads a run of the members or elements of one container, for reading a large container
  // in pieces: from `from`, where a member's key or an element begins, as if `open` (the
  // containers around it, outermost first) had just been opened, with no event for them and
  // nesting counted from inside them. It ends at the first comma between that container's
  // values at or past `until`, or at its closing bracket; Done leaves `position()` there,
  // unread. The pieces are only known to be values of that container when each after the
  // first begins right after the comma where the one before it ended.
  template <class Handler>
  Outcome read_run(Handler& handler, std::initializer_list<Container> open, std::size_t from,
                   std::size_t until);

  std::size_t value_start() const { return m_value_start; }
  std::size_t position() const { return m_i; }

 private:
  using Frame = Container;
  enum class Step { Ok, Invalid, Stopped };

  void skip_blanks() {
    while (m_i < m_text.size()) {
      char c = m_text[m_i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++m_i;
    }
  }
  bool at(char c) const { return m_i < m_text.size() && m_text[m_i] == c; }

  // `m_i` at the opening quote; leaves it after the closing one.
  bool scan_string(std::string_view& out);
  bool append_escape();
  bool scan_number(Number& out);
  bool scan_literal(std::string_view word);

  template <class Handler>
  Step scalar(Handler& handler);
  // A member's key and the colon after it, from the opening quote.
  template <class Handler>
  Step member_key(Handler& handler);
  // The values from `m_i` on, with `m_stack` as it stands; with a `run_depth` (that of the
  // stack at the start of a run), up to the first comma at or past `until`, or the closing
  // bracket, of the container open there.
  template <class Handler>
  Outcome walk(Handler& handler, std::size_t run_depth, std::size_t until);

  static Outcome outcome_of(Step step) {
    return step == Step::Invalid ? Outcome::Invalid : Outcome::Stopped;
  }

  std::string_view m_text;
  std::size_t m_i = 0;
  std::size_t m_value_start = 0;
  std::string m_unescaped;
  std::vector<Frame> m_stack;
};

template <class Handler>
Reader::Step Reader::scalar(Handler& handler) {
  char c = m_text[m_i];
  if (c == '"') {
    std::string_view value;
    if (!scan_string(value)) return Step::Invalid;
    return handler.string(value) ? Step::Ok : Step::Stopped;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number number;
    if (!scan_number(number)) return Step::Invalid;
    return handler.number(number) ? Step::Ok : Step::Stopped;
  }
  if (c == 't' || c == 'f') {
    bool value = c == 't';
    if (!scan_literal(value ? "true" : "false")) return Step::Invalid;
    return handler.boolean(value) ? Step::Ok : Step::Stopped;
  }
  if (c == 'n') {
    if (!scan_literal("null")) return Step::Invalid;
    return handler.null() ? Step::Ok : Step::Stopped;
  }
  return Step::Invalid;
}

template <class Handler>
Reader::Step Reader::member_key(Handler& handler) {
  if (!at('"')) return Step::Invalid;
  std::string_view key;
  if (!scan_string(key)) return Step::Invalid;
  if (!handler.key(key)) return Step::Stopped;
  skip_blanks();
  if (!at(':')) return Step::Invalid;
  ++m_i;
  return Step::Ok;
}

template <class Handler>
Outcome Reader::read(Handler& handler) {
  m_i = 0;
  m_stack.clear();
  if (m_text.size() >= 3 && m_text.substr(0, 3) == "\xEF\xBB\xBF") m_i = 3;
  return walk(handler, 0, 0);
}

template <class Handler>
Outcome Reader::read_run(Handler& handler, std::initializer_list<Container> open, std::size_t from,
                         std::size_t until) {
  m_i = from;
  m_stack.assign(open.begin(), open.end());
  if (m_stack.empty()) return Outcome::Invalid;
  skip_blanks();
  if (m_stack.back() == Frame::Object) {
    if (Step step = member_key(handler); step != Step::Ok) return outcome_of(step);
  }
  return walk(handler, m_stack.size(), until);
}

template <class Handler>
Outcome Reader::walk(Handler& handler, std::size_t run_depth, std::size_t until) {
  // A value is expected here; after it, the loop below closes what it can and then expects
  // a member or element separator.
  for (;;) {
    skip_blanks();
    if (m_i >= m_text.size()) return Outcome::Invalid;
    m_value_start = m_i;
    char c = m_text[m_i];
    if (c == '{' || c == '[') {
      if (m_stack.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return Outcome::TooDeep;
      bool object = c == '{';
      ++m_i;
      if (!(object ? handler.start_object() : handler.start_array())) return Outcome::Stopped;
      m_stack.push_back(object ? Frame::Object : Frame::Array);
      skip_blanks();
      if (at(object ? '}' : ']')) {
        ++m_i;
        m_stack.pop_back();
        if (!(object ? handler.end_object() : handler.end_array())) return Outcome::Stopped;
      } else if (object) {
        if (Step step = member_key(handler); step != Step::Ok) return outcome_of(step);
        continue;
      } else {
        continue;
      }
    } else {
      if (Step step = scalar(handler); step != Step::Ok) return outcome_of(step);
    }

    // After a value: close containers or move on to the next member or element.
    for (;;) {
      skip_blanks();
      if (m_stack.empty()) return m_i == m_text.size() ? Outcome::Done : Outcome::Invalid;
      if (m_i >= m_text.size()) return Outcome::Invalid;
      bool object = m_stack.back() == Frame::Object;
      char next = m_text[m_i];
      if (m_stack.size() == run_depth &&
          (next == (object ? '}' : ']') || (next == ',' && m_i >= until))) {
        return Outcome::Done;
      }
      if (next == (object ? '}' : ']')) {
        ++m_i;
        m_stack.pop_back();
        if (!(object ? handler.end_object() : handler.end_array())) return Outcome::Stopped;
        continue;
      }
      if (next != ',') return Outcome::Invalid;
      ++m_i;
      if (object) {
        skip_blanks();
        if (Step step = member_key(handler); step != Step::Ok) return outcome_of(step);
      }
      break;
    }
  }
}

// The error text that `parse_json_text` gives for `text`, which the reader here refused (as
// not JSON or as nested too deep); empty if `parse_json_text` takes it.
std::string error_text(std::string_view text);

}  // namespace json_events
