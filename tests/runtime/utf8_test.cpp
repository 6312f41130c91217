/*
 * Checks the UTF-8 helpers. read_utf8_sequence decodes one sequence, or for an ill-formed one
 * gives U+FFFD and the length of its longest valid start. utf8_lossy replaces each such stretch
 * with one U+FFFD, and append_utf8 encodes code points. http::decode_body_text must give valid
 * UTF-8 for every charset label and body listed.
 */
#include "runtime/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/http_charset.h"

namespace {

TEST(Utf8, ReadsWellFormedSequencesAndTheLongestStartOfAnIllFormedOne) {
  struct Case {
    std::string bytes;
    std::size_t length;
    char32_t code_point;
    bool valid;
  } cases[] = {
      {"A", 1, U'A', true},
      {"\xC3\xA9", 2, U'\u00E9', true},
      {"\xEF\xBF\xBD", 3, 0xFFFD, true},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, true},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, true},
      {"\x80", 1, 0xFFFD, false},
      {"\xC0\xAF", 1, 0xFFFD, false},          // overlong
      {"\xE0\x80\x80", 1, 0xFFFD, false},      // overlong
      {"\xED\xA0\x80", 1, 0xFFFD, false},      // surrogate
      {"\xF4\x90\x80\x80", 1, 0xFFFD, false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 1, 0xFFFD, false},
      {"\xFC\x84\x80\x80\x80\x80", 1, 0xFFFD, false},  // the old six-byte form
      {"\xF0\x9F\x98", 3, 0xFFFD, false},              // cut off
      {"\xF0\x9F\x98z", 3, 0xFFFD, false},
      {"\xE2\x82", 2, 0xFFFD, false},
  };
  // "\xF0\x9F\x98z" starts validly for three bytes, so its length is 3. "\xC0\xAF" has a lead byte
  // that starts no valid sequence, so its length is 1.
  for (const auto& c : cases) {
    Utf8Sequence sequence = read_utf8_sequence(c.bytes, 0);
    EXPECT_EQ(sequence.length, c.length) << c.bytes;
    EXPECT_EQ(sequence.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(sequence.valid, c.valid) << c.bytes;
    // is_valid_utf8 holds only for a valid sequence that also uses every byte of the input.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid && c.length == c.bytes.size()) << c.bytes;
  }
}

TEST(Utf8, LossyReplacesEachIllFormedStretchOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string input, output;
  } cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xF0\x9F\x98", r},
      {"\xF0\x9F\x98z", r + "z"},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  // Stretches are cut as read_utf8_sequence cuts them, so "\xED\xA0\x80" gives three replacements:
  // the lead byte cannot take "\xA0", and each continuation byte left alone is one more stretch. A
  // NUL byte is valid and kept.
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.output);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.input)));
  }
  std::string written;
  // The code points need one, two, three and four bytes, up to U+10FFFF.
  for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    append_utf8(written, c);
  }
  EXPECT_EQ(written, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

TEST(Utf8, EveryDecodedBodyIsValidWhateverTheLabelAndBytes) {
  std::string every_byte;
  // every_byte holds all 256 byte values, then every third value from 255 down.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  for (int b = 255; b >= 0; b -= 3) every_byte += static_cast<char>(b);
  const std::string bodies[] = {
      every_byte,
      "\xF4\xB1\x82\x82",
      std::string("\x7F\xFF\xFF\xFF\x00\x11\x00\x00\xFF\xFF\xFF\x7F\x00\x00\xD8\x00", 16),
      "\x1B$B\xFF\xFF\x1B(B",
      "+2D3dXX-",
  };
  // The labels include an empty one, suffixed forms, unknown names, a quoted empty name and one
  // with a non-UTF-8 byte. The output must be valid UTF-8 whatever the label names.
  for (const char* label : {"",
                            "utf-8",
                            "UTF-8//",
                            "utf-8//IGNORE",
                            "utf-8//TRANSLIT",
                            "ucs-4",
                            "ucs-4le",
                            "utf-32",
                            "utf-32be",
                            "ucs-2",
                            "utf-16",
                            "utf-16be",
                            "utf-7",
                            "iso-2022-jp",
                            "gb18030",
                            "shift_jis",
                            "windows-1252",
                            "x-no-such-charset",
                            "\"\"",
                            "ut\xFF-8"}) {
    for (const auto& body : bodies) {
      std::string text = http::decode_body_text(body, std::string("text/plain; charset=") + label);
      EXPECT_TRUE(is_valid_utf8(text)) << label << " gives " << text;
    }
  }
}

}  // namespace
