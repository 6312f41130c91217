/*
 * Checks ServerHashFile, which reads the server's hash file in one pass, against a reference that
 * parses the whole text into a Json document and reads each entry leniently. For every test text,
 * both ways must agree on whether a top-level file list exists and on every entry read from it.
 * Texts that are not valid JSON must fail with the very message the JSON library or
 * parse_json_text gives. Large texts check single-pass reading of a million members or elements,
 * and that edits deep in a long text read the same both ways.
 */
#include "update/server_hash_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json_text.h"
#include "support/hash_file_reference.h"

namespace {

// What the file check reads from `text`, through the one-pass reader.
struct Read {
  bool has_file_list = false;
  std::vector<FileInfo> entries;
};

// Reads each element's text with read_hash_file_entry into one FileInfo and pushes a copy after
// each read.
Read read_fast(const std::string& text) {
  auto file = ServerHashFile::read(text);
  EXPECT_TRUE(file) << text;
  Read read;
  // A failed read leaves has_file_list false and no entries; the EXPECT above has already reported
  // the failure.
  if (!file) return read;
  read.has_file_list = file->has_file_list();
  FileInfo entry;
  for (std::size_t i = 0; i < file->size(); ++i) {
    read_hash_file_entry(file->entry_text(i), entry);
    read.entries.push_back(entry);
  }
  return read;
}

// The same through a document of values and the lenient readers of single values.
Read read_through_document(const std::string& text) {
  auto document = Json::parse(text);
  Read read;
  // A null pointer stands for no file list; otherwise every element is read, including those that
  // are not objects.
  const Json* entries = hash_file_entries(document);
  read.has_file_list = entries != nullptr;
  if (entries != nullptr) {
    for (const auto& entry : *entries) read.entries.push_back(read_file_entry_leniently(entry));
  }
  return read;
}

TEST(ServerHashFile, ReadsWhatADocumentOfValuesReads) {
  // Covers duplicate keys, elements that are not objects, sizes of the wrong type or beyond 64
  // bits, escaped keys and values, nested objects under entry keys, a second "files" member, and
  // "files" that is not top-level or not an array.
  const std::string texts[] = {
      R"({"files":[{"path":"a/b","hash":"h","size":5,"url":"u"}]})",
      R"({"version":2,"files":[{"path":"a","hash":"h","size":5,"url":"u","x":{"path":"no"}},
          {"path":1,"size":-3},{"size":1.5},{"size":"7"},"not an object",[1,2],null,7,
          {"size":18446744073709551615},{"size":18446744073709551616},{"size":-0},
          {"path":"first","path":"second"},{"path":"a","path":2},{"size":3,"size":null},
          {"url":"u","url":{"nested":[1,{"url":"deep"}]}},{"size":[4]},{"hash":true},
          {"p\u0061th":"escaped key","hash":"tab\there","url":"\u00e9\ud83d\ude00"},
          {}],"after":[{"path":"ignored"}]})",
      R"({"files":[1,2],"files":[{"path":"the last files counts"}]})",
      R"({"files":[{"path":"x"}],"files":{}})",
      R"({"files":[{"path":"x"}],"files":null})",
      R"({"nested":{"files":[{"path":"not the top"}]}})",
      R"([{"files":[]}])",
      R"({"files":[]})",
      R"({})",
      R"("files")",
      R"(7)",
  };
  for (const auto& text : texts) {
    auto fast = read_fast(text);
    auto reference = read_through_document(text);
    EXPECT_EQ(fast.has_file_list, reference.has_file_list) << text;
    EXPECT_EQ(fast.entries, reference.entries) << text;
  }
}

TEST(ServerHashFile, ABodyThatIsNotJsonGivesTheLibrarysText) {
  // Covers an HTML page, an empty body and a trailing comma; each must fail with exactly the
  // what() text the library throws for it.
  for (std::string text : {"<html><body>Not Found</body></html>", "", "{\"files\":[1,]}"}) {
    auto file = ServerHashFile::read(text);
    ASSERT_FALSE(file) << text;
    std::string expected;
    try {
      (void)Json::parse(text);
    } catch (const Json::exception& e) {
      expected = e.what();
    }
    EXPECT_EQ(file.error(), expected);
  }
  // Nesting past the limit reads as the program's other readers of outside JSON read it.
  auto deep_text = "{\"files\":" + std::string(200, '[') + std::string(200, ']') + "}";
  // Two hundred nested arrays inside the top object go past the 128-level limit that the message
  // names.
  auto deep = ServerHashFile::read(deep_text);
  ASSERT_FALSE(deep);
  auto expected = parse_json_text(deep_text);
  ASSERT_FALSE(expected);
  EXPECT_EQ(deep.error(), expected.error());
  EXPECT_NE(deep.error().find("nested more than 128 deep"), std::string::npos) << deep.error();
}

TEST(ServerHashFile, AMillionMembersOrElementsAreReadInOnePass) {
  // A document of values would search its members for each new key; this one only passes
  // over them, and keeps a small record per element of `files`.
  std::string members = "{";
  // Every key is distinct, so a reader that searched the earlier keys for each new one would take
  // time growing with the square of the count.
  for (int i = 0; i < 1'000'000; ++i) members += "\"k" + std::to_string(i) + "\":0,";
  members += "\"files\":[]}";
  auto file = ServerHashFile::read(std::move(members));
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->has_file_list());
  EXPECT_EQ(file->size(), 0u);

  std::string elements = "{\"files\":[";
  // A million zeros come before the one object, so it is element 1,000,000 of 1,000,001.
  for (int i = 0; i < 1'000'000; ++i) elements += "0,";
  elements += "{\"path\":\"last\"}]}";
  file = ServerHashFile::read(std::move(elements));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), 1'000'001u);
  FileInfo entry;
  read_hash_file_entry(file->entry_text(1'000'000), entry);
  EXPECT_EQ(entry.path, "last");
}

// Large enough to be read in many pieces at once, with texts that end the way an element
// does: whatever is changed anywhere in it reads as the whole text says.
TEST(ServerHashFile, ALargeHashFileReadsAsItsWholeTextSays) {
  std::string elements;
  for (int i = 0; i < 20000; ++i) {
    // Every third path ends in "},{" inside its string value, so text that looks like an element
    // boundary appears within values.
    elements += R"({"path":"Data/f)" + std::to_string(i) + (i % 3 == 0 ? "},{" : "") +
                R"(","hash":"0123456789abcdef","size":)" + std::to_string(i) + R"(,"url":"u"},)";
  }
  // Drops the comma left after the last element.
  elements.pop_back();
  const std::string whole = "{\"files\":[" + elements + "]}";
  // Element 10001 is not a multiple of three, so the first "}," after its start is its own closing
  // brace; replaced_middle swaps exactly that element.
  const auto middle = whole.find(R"({"path":"Data/f10001")");
  const auto middle_end = whole.find("},", middle) + 1;
  auto replaced_middle = [&](const std::string& element) {
    return whole.substr(0, middle) + element + whole.substr(middle_end);
  };

  // Covers the whole text, a second "files" member that must win, a space after the bracket, a
  // non-object in the middle, and an array whose string holds "},{".
  const std::string texts[] = {
      whole,
      whole.substr(0, whole.size() - 1) + R"(,"files":[{"path":"the last files counts"}]})",
      "{\"files\":[ " + elements + "]}",
      replaced_middle(R"("not an object")"),
      replaced_middle(R"([1,{"path":"},{"}])"),
  };
  for (const auto& text : texts) {
    auto fast = read_fast(text);
    auto reference = read_through_document(text);
    EXPECT_EQ(fast.has_file_list, reference.has_file_list);
    ASSERT_EQ(fast.entries, reference.entries);
  }

  // Covers a member with no value, nesting past the limit, a text cut three characters into the
  // middle element, and trailing text; each must fail with parse_json_text's message.
  const std::string broken[] = {
      replaced_middle(R"({"path":})"),
      replaced_middle(std::string(200, '[') + std::string(200, ']')),
      whole.substr(0, middle + 3),
      whole + "x",
  };
  for (const auto& text : broken) {
    auto file = ServerHashFile::read(text);
    ASSERT_FALSE(file);
    auto expected = parse_json_text(text);
    ASSERT_FALSE(expected);
    EXPECT_EQ(file.error(), expected.error());
  }
}

}  // namespace
