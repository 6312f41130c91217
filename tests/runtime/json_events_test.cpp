/*
 * Checks the event-emitting JSON reader against the library's SAX parser. Both must accept the
 * same texts and report the same token events, and error_text must be empty just when a text is
 * accepted. Further tests pin the nesting limit and a handler that stops the read early, using
 * value_start and position to give each value's byte span. They also cover read_run, which reads
 * an open container's members in runs; each run ends at a separator at or past a chosen offset,
 * and the next run continues from the byte after it.
 */
#include "runtime/json_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "support/json_event_recorders.h"

namespace {

using json_events::Number;
using json_events::NumberKind;
using json_events::Outcome;

using Recorder = test::EventRecorder;
using LibraryRecorder = test::LibraryEventRecorder;

// Each text goes to both readers, so whether a text should be accepted is not written down here
// but taken from the library's verdict.
TEST(JsonEvents, AcceptsWhatTheLibraryAcceptsAndSeesTheSameTokens) {
  const std::string texts[] = {
      // accepted
      R"({"files":[{"path":"a/b","size":12}],"other":null})",
      " \t\r\n[true , false,null ,\"\"] \n",
      "\xEF\xBB\xBF{}",
      R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00\u0000")",
      "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF\"",
      "[0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,"
      "-9223372036854775809,1.5,-2e3,1E+2,0.0e-0,1e-400]",
      "[123456789012345678901234567890]",
      R"({"a":{"a":{"a":[[[]]]}},"a":1})",
      // refused
      "",
      " ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "[01]",
      "[1.]",
      "[.5]",
      "[-]",
      "[1e]",
      "[+1]",
      "[1e999]",
      "[-1e400]",
      "[tru]",
      "[nul]",
      "[NaN]",
      "{} {}",
      "[] x",
      "\"tab\tinside\"",
      "\"line\nbreak\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\xFF\"",
      "\"\xC0\xAF\"",
      "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xC3\"",
      "\xEF\xBB{}",
      "[1] // comment",
      "\"unterminated",
  };
  for (const auto& text : texts) {
    Recorder ours;
    json_events::Reader reader(text);
    auto outcome = reader.read(ours);
    LibraryRecorder library;
    bool accepted = nlohmann::json::sax_parse(text, &library);
    // Only Outcome::Done counts as acceptance, so a Stopped or TooDeep result on any of these
    // texts fails against an accepting library.
    EXPECT_EQ(outcome == Outcome::Done, accepted) << text;
    EXPECT_EQ(accepted, json_events::error_text(text).empty()) << text;
    // Events are compared only when both readers accept; for a refused text only the verdict and
    // the error text are checked.
    if (accepted) EXPECT_EQ(ours.events, library.recorder.events) << text;
  }
}

TEST(JsonEvents, RefusesDeeperNestingThanTheLimit) {
  // nested gives depth opening characters then depth closing ones, so depth 3 with brackets gives
  // "[[[]]]".
  auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) +
           std::string(static_cast<std::size_t>(depth), close);
  };
  Recorder recorder;
  // Exactly kMaxJsonDepth levels are read, and one more gives TooDeep; one recorder serves every
  // read because only the outcome is checked.
  EXPECT_EQ(json_events::Reader(nested(kMaxJsonDepth, '[', ']')).read(recorder), Outcome::Done);
  EXPECT_EQ(json_events::Reader(nested(kMaxJsonDepth + 1, '[', ']')).read(recorder),
            Outcome::TooDeep);
  std::string objects;
  // The loop runs kMaxJsonDepth + 1 times, so the objects nest one level past the limit, while the
  // value 1 and as many closing braces keep the text otherwise well formed.
  for (int i = 0; i <= kMaxJsonDepth; ++i) objects += "{\"a\":";
  EXPECT_EQ(json_events::Reader(objects + "1" + std::string(kMaxJsonDepth + 1, '}')).read(recorder),
            Outcome::TooDeep);
  // Far deeper than any stack would take by recursion.
  EXPECT_EQ(json_events::Reader(nested(1'000'000, '[', ']')).read(recorder), Outcome::TooDeep);
}

TEST(JsonEvents, StopsWhenTheHandlerSaysSoAndTellsWhereValuesLie) {
  // For each string event, Spans records the byte offsets from value_start() to position();
  // returning false on "stop" tells the reader to end the read there.
  struct Spans : Recorder {
    json_events::Reader* reader = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> scalars;
    bool string(std::string_view value) {
      scalars.emplace_back(reader->value_start(), reader->position());
      return value != "stop";
    }
  };
  std::string text = R"([ "a", "b\"c", "stop", "never" ])";
  json_events::Reader reader(text);
  Spans spans;
  spans.reader = &reader;
  // The read ends at "stop", so "never" never reaches the handler and exactly three spans are
  // recorded.
  EXPECT_EQ(reader.read(spans), Outcome::Stopped);
  ASSERT_EQ(spans.scalars.size(), 3u);
  // The second span covers the quotes and the escaped quote as written, so both positions are
  // offsets into the raw text, with position() just past the closing quote.
  EXPECT_EQ(text.substr(spans.scalars[1].first, spans.scalars[1].second - spans.scalars[1].first),
            R"("b\"c")");
}

// Runs that each begin where the one before ended read as the whole container does, be it an
// object's members or the elements of an array inside an object; a comma inside a value or
// inside a string never ends a run, and nesting counts from inside the open containers as in
// a whole read.
TEST(JsonEvents, ReadsAContainerInRunsAsTheWholeReadSeesIt) {
  using json_events::Container;
  // open lists the containers already entered before from, and from is the byte after the
  // innermost one's opening character (1 after '{', 10 after "[" in the second text). A cut's
  // offset in the text is a run's until, with an empty cut giving 0. ends lists the character at
  // position() after each run.
  struct Case {
    std::string text;
    std::vector<Container> open;
    std::size_t from;
    std::vector<std::string> cuts;  // each run goes on to a comma at or past the text's next one
    std::vector<char> ends;
  };
  const Case cases[] = {
      {R"({"a":1, "b":{"x":[1,{"y":2}]} ,"c":"s,}","d":null})",
       {Container::Object},
       1,
       {"", R"("x")", ",}"},
       {',', ',', ',', '}'}},
      {R"({"files":[ {"a":[1,2]},[3,{"b":4}],"x,]",{"c":{}} ]})",
       {Container::Object, Container::Array},
       10,
       {"", "{\"b", ",]"},
       {',', ',', ',', ']'}},
  };
  for (const auto& one : cases) {
    Recorder whole;
    ASSERT_EQ(json_events::Reader(one.text).read(whole), Outcome::Done);
    // Without the events of the open containers, before and after the run.
    const std::size_t around = one.open.size() == 1 ? 1 : 3;
    whole.events.erase(whole.events.end() - static_cast<std::ptrdiff_t>(one.open.size()),
                       whole.events.end());
    whole.events.erase(whole.events.begin(),
                       whole.events.begin() + static_cast<std::ptrdiff_t>(around));

    Recorder runs;
    json_events::Reader reader(one.text);
    std::vector<char> ends;
    std::size_t from = one.from;
    std::vector<std::size_t> untils;
    // In the first case, until 0 ends the first run at the comma after "a":1. The offset of "x"
    // lies inside the value of "b", so that run ends at the comma after it. The ",}" cut lies
    // inside a string, so that run ends at the comma after "c".
    for (const auto& cut : one.cuts) untils.push_back(cut.empty() ? 0 : one.text.find(cut));
    // An until at the text's end lets the last run go on to the container's closing character.
    untils.push_back(one.text.size());
    for (std::size_t until : untils) {
      auto outcome =
          one.open.size() == 1
              ? reader.read_run(runs, {Container::Object}, from, until)
              : reader.read_run(runs, {Container::Object, Container::Array}, from, until);
      ASSERT_EQ(outcome, Outcome::Done) << one.text << " " << until;
      // After a run, position() is on the separator or closing character it stopped at; the next
      // run starts one byte beyond it.
      ends.push_back(one.text[reader.position()]);
      from = reader.position() + 1;
    }
    // The runs' events joined must equal the whole read's events less those of the open
    // containers.
    EXPECT_EQ(runs.events, whole.events) << one.text;
    EXPECT_EQ(ends, one.ends) << one.text;
  }

  // The member's arrays sit inside one object, which counts as a level, so kMaxJsonDepth - 1
  // arrays reach the limit exactly and kMaxJsonDepth arrays pass it.
  auto member_nested = [](int depth) {
    return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  for (auto [depth, outcome] :
       {std::pair{kMaxJsonDepth - 1, Outcome::Done}, std::pair{kMaxJsonDepth, Outcome::TooDeep}}) {
    Recorder ignored;
    const auto nested = member_nested(depth);
    EXPECT_EQ(json_events::Reader(nested).read(ignored), outcome) << depth;
    // With from and until both 1, the run counts depth from inside the open object and must give
    // the whole read's outcome.
    EXPECT_EQ(json_events::Reader(nested).read_run(ignored, {Container::Object}, 1, 1), outcome)
        << depth;
  }
}

}  // namespace
