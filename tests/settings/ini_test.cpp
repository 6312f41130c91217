/*
 * Tests the INI reader, IniDocument and the writer. The reader tests feed tables of text to
 * parse_ini and check either one decoded value or the exact error; positions count lines from zero
 * and columns from one. The writer tests fix the output layout (CRLF, no quoting, comments and the
 * byte-order mark dropped), the escaping that escape_ini_text applies at each place, and round
 * trips in which whatever set stores must read back unchanged through write_ini and parse_ini. The
 * last test fixes how set replaces values and appends keys and sections.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/ini_reader.h"
#include "settings/ini_writer.h"

namespace {

// One lookup case: the raw file text, the section and key to read, and the decoded value expected.
struct ReadCase {
  const char* name;
  std::string text;
  std::string section;
  std::string key;
  std::string expected;
};

TEST(IniReader, ReadsValuesByTheRules) {
  // Examples from the rules: a backslash before an unknown character is dropped and keeps the
  // character ("C:\Games" reads "C:Games"). \x takes four hex digits as a code point written out
  // as UTF-8, so \x0041 is "A". A quoted part keeps its inner spaces and the text after it is
  // appended and trimmed ('a b' tail gives "a b tail"). A line without a separator continues the
  // key onto the next line, and the first of a repeated key or section wins.
  const std::vector<ReadCase> cases = {
      {"crlf file", "[game]\r\npath=/games/k\r\nlang=EUR\r\n", "game", "lang", "EUR"},
      {"doubled backslashes", "[game]\npath=C:\\\\Games\\\\X\n", "game", "path", "C:\\Games\\X"},
      {"single backslashes vanish", "[game]\npath=C:\\Games\\X\n", "game", "path", "C:GamesX"},
      {"escape becomes a tab", "[game]\npath=a\\tb\n", "game", "path", "a\tb"},
      {"control escapes", "[g]\nk=\\0\\a\\b\\r\\nz\n", "g", "k", std::string("\0\a\b\r\nz", 6)},
      {"backslash joins lines", "[game]\npath=C:\\\nX\n", "game", "path", "C:X"},
      {"backslash joins crlf lines", "[game]\r\npath=C:\\\r\nX\r\n", "game", "path", "C:X"},
      {"hex escape", "[g]\nk=\\x0041\\x00e9\n", "g", "k", "A\xC3\xA9"},
      {"double quotes", "[game]\npath=\"C:\\\\Games\\\\X\"\n", "game", "path", "C:\\Games\\X"},
      {"quotes span lines", "[g]\nk=\"a\nb\"\n", "g", "k", "a\nb"},
      {"rest after quote", "[g]\nk='a b' tail \n", "g", "k", "a b tail"},
      {"escaped quote", "[g]\nk=\"a\\\"b\"\n", "g", "k", "a\"b"},
      {"trimmed", "[ game ]\n  path  =   x y  \t\n", "game", "path", "x y"},
      {"colon separator", "[g]\nk: v\n", "g", "k", "v"},
      {"comment characters inside a value", "[g]\nk=a;b#c=d:e\n", "g", "k", "a;b#c=d:e"},
      {"comments and blank lines", "; c\n# d\n\n[g]\n;k=no\nk=yes\n", "g", "k", "yes"},
      {"byte-order mark", "\xEF\xBB\xBF[g]\r\nk=v\r\n", "g", "k", "v"},
      {"empty value", "[g]\nk=\n", "g", "k", ""},
      {"key spans lines", "[g]\na\nb=v\n", "g", "a\nb", "v"},
      {"first of repeated key", "[g]\nk=1\nk=2\n", "g", "k", "1"},
      {"first of repeated section", "[g]\nk=1\n[g]\nk=2\n", "g", "k", "1"},
      {"no final line break", "[g]\nk=v", "g", "k", "v"},
      {"non-ascii", "[g]\nk=Łódź ✓\n", "g", "k", "Łódź ✓"},
  };
  for (const auto& c : cases) {
    auto document = parse_ini(c.text);
    ASSERT_TRUE(document) << c.name << ": " << document.error();
    auto value = document->get(c.section, c.key);
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(*value, c.expected) << c.name;
  }
}

TEST(IniReader, NamesAreCaseSensitiveAndGeneralKeysHaveNoSection) {
  // "top=1" comes before any header, so it lands in the first, unnamed section, reached here
  // through sections().front().
  auto document = parse_ini("top=1\n[Game]\nPath=x\n[game]\npath=y\n");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->sections().front().entries.at(0).second, "1");
  EXPECT_EQ(document->get("Game", "path"), std::nullopt);
  EXPECT_EQ(document->get("Game", "Path"), "x");
  EXPECT_EQ(document->get("game", "path"), "y");
}

struct ErrorCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(IniReader, SyntaxErrorsCarryLineFromZeroAndColumnFromOne) {
  // Columns point at the offending character: in " ;c" the ';' is column 2, and in "[g] # c" the
  // '#' is column 5. An escaped blank as the whole key trims away to nothing. \xd800 is a
  // surrogate, which is no character. Invalid or overlong UTF-8 is reported without a position.
  const std::vector<ErrorCase> cases = {
      {"indented comment", " ;c\n", "0:2 doesn't support inline comment"},
      {"comment after a header", "[g] # c\n", "0:5 doesn't support inline comment"},
      {"indented comment later", "[g]\nk=v\n  #x\n", "2:3 doesn't support inline comment"},
      {"missing key", "=x\n", "0:1 missing key"},
      {"blank key", "[g]\n\\ =x\n", "1:3 missing key"},
      {"bad hex escape", "[g]\nk=\\xZZ12\n", "1:8 unknown character in \\xHH form"},
      {"surrogate hex escape", "[g]\nk=\\xd800\n", "1:8 unknown character in \\xHH form"},
      {"not utf-8", "[g]\nk=\xff\n", "stream did not contain valid UTF-8"},
      {"overlong utf-8", "[g]\nk=\xC0\xAF\n", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto document = parse_ini(c.text);
    ASSERT_FALSE(document) << c.name;
    EXPECT_EQ(document.error(), c.expected) << c.name;
  }
}

TEST(IniReader, TextEndingInsideAnItemExpectsMore) {
  // Only the position prefix and the " but found EOF." ending are fixed; the text between them is
  // not compared. After a final line break the position is the next line at column 0.
  const std::vector<ErrorCase> cases = {
      {"section name", "[game", "0:5 expecting "},
      {"key", "[g]\nkey", "1:3 expecting "},
      {"key before a final line break", "[g]\nkey\n", "2:0 expecting "},
      {"double-quoted value", "[g]\nk=\"abc", "1:6 expecting "},
      {"single-quoted value", "[g]\nk='abc\n", "2:0 expecting "},
      {"escape at the very end", "[g]\nk=a\\", "1:4 expecting "},
  };
  for (const auto& c : cases) {
    auto document = parse_ini(c.text);
    ASSERT_FALSE(document) << c.name;
    EXPECT_TRUE(document.error().starts_with(c.expected)) << c.name << ": " << document.error();
    EXPECT_TRUE(document.error().ends_with(" but found EOF."))
        << c.name << ": " << document.error();
  }
}

TEST(IniWriter, WritesSectionsInOrderWithCrLfAndBlankLinesBetween) {
  // The input carries a byte-order mark, a comment, blanks around '=', a quoted value and a ':'
  // separator, and the output keeps none of them. The unnamed section's entries come first with no
  // header, the empty [empty] section is kept, and a blank line follows every named section except
  // the last.
  auto document = parse_ini(
      "\xEF\xBB\xBF; comment\ntop = 1\n\n[empty]\n[game]\npath = \"/a b\"\nlang=EUR\n"
      "[other]\nx : y\n");
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(write_ini(*document),
            "top=1\r\n[empty]\r\n\r\n[game]\r\npath=/a b\r\nlang=EUR\r\n\r\n[other]\r\nx=y\r\n");
}

TEST(IniWriter, EscapesWhatTheReaderWouldTakeForSyntaxAtEachPlace) {
  // An explicit length of 14 is needed because the text holds a NUL. A backslash is doubled, \0 \a
  // \b \t \n \r get named escapes, and other control characters, \v and \f included, become \x
  // with four hex digits.
  const std::string controls("a\\b\0\a\b\t\n\v\f\r\x01\x1f\x7f", 14);
  const std::string controls_escaped =
      "a\\\\b\\0\\a\\b\\t\\n\\x000b\\x000c\\r\\x0001\\x001f\\x007f";
  struct Case {
    IniPlace place;
    std::string text;
    std::string expected;
  };
  // What gets escaped depends on the place. A section name escapes only ']'. A key escapes '=' and
  // ':' anywhere, plus a leading ';', '#', '[', blank or U+FEFF. A value leaves separators and
  // comment marks alone but escapes a leading quote, even one behind a leading non-breaking space.
  const std::vector<Case> cases = {
      {IniPlace::SectionName, controls, controls_escaped},
      {IniPlace::Key, controls, controls_escaped},
      {IniPlace::Value, controls, controls_escaped},
      {IniPlace::SectionName, "[a]=b:c;#\"'é", "[a\\]=b:c;#\"'é"},
      {IniPlace::Key, "a]=b:c;#[\"'é", "a]\\=b\\:c;#[\"'é"},
      {IniPlace::Key, ";k", "\\;k"},
      {IniPlace::Key, "#k", "\\#k"},
      {IniPlace::Key, "[k]", "\\[k]"},
      {IniPlace::Key, " ;k", "\\ ;k"},
      {IniPlace::Key, "\xEF\xBB\xBFk", "\\\xEF\xBB\xBFk"},
      {IniPlace::Value, "a]=b:c;#[\"'é", "a]=b:c;#[\"'é"},
      {IniPlace::Value, "\"q\" rest", "\\\"q\" rest"},
      {IniPlace::Value, "'q' rest", "\\'q' rest"},
      {IniPlace::Value, "\xC2\xA0\"q\"", "\\\xC2\xA0\"q\""},
      {IniPlace::Value, ";#=: value", ";#=: value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_ini_text(c.text, c.place), c.expected)
        << static_cast<int>(c.place) << " " << c.text;
  }
}

// Whatever the system writes, as a section name, a key or a value, reads back unchanged,
// and the entries around it too.
TEST(IniWriter, WhatIsWrittenReadsBackUnchanged) {
  // An explicit length of 34 is needed because of the embedded NUL. The list includes a trailing
  // backslash, which the reader would otherwise take as a line join.
  const std::vector<std::string> texts = {
      "C:\\Games\\Kelvora",
      "/home/player/Kelvora Game",
      std::string("tab\there\0nul\x01\x1b\x7f vertical\vform\ffeed", 34),
      "semi;colon#hash=equals:colon",
      "ünïcödé ✓ 漢字",
      "line\nbreak\r\nand more",
      "ends with backslash\\",
      "mid \"quote\" and 'single'",
      "=note",
      ":note",
      ";note",
      "#note",
      "[note]",
      "]note[",
      "\"quoted\" rest",
      "'single' rest",
      "\\",
  };
  // Checks both the written entry and the "after" section that follows it, so an escape that
  // swallowed the following line would also fail.
  auto reads_back = [](const IniDocument& written, const std::string& section,
                       const std::string& key, const std::string& value) {
    auto text = write_ini(written);
    auto read = parse_ini(text);
    if (!read) return ::testing::AssertionFailure() << read.error() << " in " << text;
    if (read->get(section, key) != value || read->get("after", "k") != "v") {
      return ::testing::AssertionFailure() << "misread " << text;
    }
    return ::testing::AssertionSuccess();
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    IniDocument as_name, as_key, as_value;
    as_name.set(text, "k", "v");
    as_key.set("game", text, "v");
    as_value.set("game", "path", text);
    // Every document ends with the same trailing section that reads_back looks for.
    for (auto* document : {&as_name, &as_key, &as_value}) document->set("after", "k", "v");
    EXPECT_TRUE(reads_back(as_name, text, "k", "v")) << "as a section name";
    EXPECT_TRUE(reads_back(as_key, "game", text, "v")) << "as a key";
    EXPECT_TRUE(reads_back(as_value, "game", "path", text)) << "as a value";
  }
}

// The reader skips a byte-order mark at the start of the text; a key that comes first in
// the file must not lose its own leading U+FEFF to that.
TEST(IniWriter, AKeyThatOpensTheFileKeepsItsLeadingByteOrderMarkCharacter) {
  auto document = parse_ini("\xEF\xBB\xBF\xEF\xBB\xBFk=1\n[game]\npath=/p\n");
  ASSERT_TRUE(document) << document.error();
  ASSERT_EQ(document->sections().front().entries.at(0).first, "\xEF\xBB\xBFk");
  auto read = parse_ini(write_ini(*document));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->sections().front().entries, document->sections().front().entries);
  EXPECT_EQ(read->get("game", "path"), "/p");
}

TEST(IniWriter, AKeyWithAnEscapedEqualsSignElsewhereSurvivesASave) {
  // The file holds the key "=note", written with its '=' escaped. Changing a value in another
  // section rewrites the whole file, and the key must come back escaped.
  auto document = parse_ini("[notes]\n\\=note=kept\n[game]\npath=/old\nlang=EUR\n");
  ASSERT_TRUE(document) << document.error();
  document->set("game", "path", "/new");
  auto read = parse_ini(write_ini(*document));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->get("notes", "=note"), "kept");
  EXPECT_EQ(read->get("game", "path"), "/new");
}

TEST(IniWriter, OnlyWhiteSpaceAtTheEndsIsLost) {
  // The reader trims names, keys and values after decoding escapes; nothing that stands
  // behind a leading blank is misread for it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  padded  ", "padded"},
      {"\tx\n", "x"},
      {" \"quoted\" rest", "\"quoted\" rest"},
      {"\xC2\xA0'single'", "'single'"},
      {" ;note", ";note"},
      {" [note]", "[note]"},
  };
  for (const auto& [text, read_back] : cases) {
    IniDocument document;
    // The same text is stored both as a key and as a value, so trimming is checked at both places.
    document.set("game", text, "v");
    document.set("game", "path", text);
    auto read = parse_ini(write_ini(document));
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(read->get("game", "path"), read_back) << text;
    EXPECT_EQ(read->get("game", read_back), "v") << text;
  }
}

TEST(IniDocument, SetReplacesTheFirstValueInPlaceAndAppendsNewKeysAndSections) {
  // The first [game] holds path twice and a second [game] holds it once. Only the first path
  // changes, "extra" goes to the end of that first section, and [fresh] is appended after
  // everything else.
  auto document = parse_ini("[game]\nlang=EUR\npath=a\nx=1\npath=b\n[game]\npath=c\n");
  ASSERT_TRUE(document);
  document->set("game", "path", "new");
  document->set("game", "extra", "e");
  document->set("fresh", "k", "v");
  EXPECT_EQ(write_ini(*document),
            "[game]\r\nlang=EUR\r\npath=new\r\nx=1\r\nextra=e\r\n\r\n[game]\r\npath=c\r\n\r\n"
            "[fresh]\r\nk=v\r\n");
}

}  // namespace
