/*
 * Tests reading FileInfo records strictly from JSON, either as objects by member name or as
 * four-element arrays in path, hash, size, url order, and reading lists of them. It also tests
 * writing a record back and the hash-file document with its single `files` member. That document's
 * entries are read leniently.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hash_file_reference.h"
#include "update/file_info.h"

namespace {

struct Case {
  const char* json;
  // The exact error text, compared whole.
  std::string expected;  // "ok" or the reason
};

TEST(FileInfoReader, ReadsObjectsAndArraysStrictly) {
  // Unknown members are ignored, and member names are case-sensitive. The first bad member in
  // document order gives the reason, as the two cases with `"size":"bad"` show. Size must fit in
  // u64: 18446744073709551615 passes, while one more is parsed as floating point and rejected, as
  // are 1e3 and 1.5. Arrays need exactly four elements.
  const std::vector<Case> cases = {
      {R"({"path":"a","hash":"h","size":1,"url":"u"})", "ok"},
      {R"({"url":"u","size":1,"hash":"h","path":"a","extra":{"x":[null]}})", "ok"},
      {R"({"path":"a","hash":"h","url":"u"})", "missing field `size`"},
      {R"({"hash":"h"})", "missing field `path`"},
      {R"({"Path":"a","hash":"h","size":1,"url":"u"})", "missing field `path`"},
      {R"({"path":1,"hash":"h","size":1,"url":"u"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"path":"a","hash":null,"size":1,"url":"u"})", "invalid type: null, expected a string"},
      {R"({"path":"a","hash":"h","size":-1,"url":"u"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"path":"a","hash":"h","size":1.5,"url":"u"})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"path":"a","hash":"h","size":1e3,"url":"u"})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"path":"a","hash":"h","size":"12","url":"u"})",
       "invalid type: string \"12\", expected u64"},
      {R"({"path":"a","hash":"h","size":18446744073709551615,"url":"u"})", "ok"},
      {R"({"path":"a","hash":"h","size":18446744073709551616,"url":"u"})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"path":2,"size":"bad"})", "invalid type: integer `2`, expected a string"},
      {R"({"size":"bad","path":2})", "invalid type: string \"bad\", expected u64"},
      {R"(["a","h",1,"u"])", "ok"},
      {R"(["a","h",1])", "invalid length 3, expected struct FileInfo with 4 elements"},
      {R"([])", "invalid length 0, expected struct FileInfo with 4 elements"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["a","h",1,"u",5])", "invalid length 5, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct FileInfo"},
      {R"("a")", "invalid type: string \"a\", expected struct FileInfo"},
      {R"(7)", "invalid type: integer `7`, expected struct FileInfo"},
  };
  for (const auto& c : cases) {
    // A successful read is reduced to "ok", so each case compares a single string.
    auto info = read_file_info(Json::parse(c.json));
    EXPECT_EQ(info ? "ok" : info.error(), c.expected) << c.json;
  }
}

TEST(FileInfoReader, ListsAreArraysOfRecords) {
  // Array and object records may be mixed in one list.
  auto list = read_file_info_list(
      Json::parse(R"([["a","h",1,"u"],{"path":"b","hash":"g","size":0,"url":""}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<FileInfo>{{"a", "h", 1, "u"}, {"b", "g", 0, ""}}));
  EXPECT_TRUE(read_file_info_list(Json::array())->empty());
  EXPECT_EQ(read_file_info_list(Json::object()).error(), "invalid type: map, expected a sequence");
  // One bad record fails the whole list with that record's reason.
  EXPECT_EQ(read_file_info_list(Json::parse(R"([["a","h",1,"u"],{"hash":"h"}])")).error(),
            "missing field `path`");
}

TEST(FileInfoWriter, WritesMembersInOrderAndReadsBack) {
  // A backslash, quotes, a control byte and a two-byte UTF-8 character in the path, with the
  // largest u64 as size.
  FileInfo info{"Binaries\\odd \"name\"/\x01\xC3\xA9.pak",
                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                18446744073709551615ULL, "https://files/files/a b"};
  auto json = file_info_to_json(info);
  EXPECT_EQ(json.dump(),
            "{\"path\":\"Binaries\\\\odd \\\"name\\\"/\\u0001\xC3\xA9.pak\","
            "\"hash\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\","
            "\"size\":18446744073709551615,\"url\":\"https://files/files/a b\"}");
  EXPECT_EQ(read_file_info(Json::parse(json.dump())).value(), info);
}

TEST(HashFileDocument, IsCompactWithOneMember) {
  // No whitespace is added, even for an empty list.
  EXPECT_EQ(hash_file_text({}), R"({"files":[]})");
  EXPECT_EQ(hash_file_text({{"a/b.txt", "h", 3, "u"}}),
            R"({"files":[{"path":"a/b.txt","hash":"h","size":3,"url":"u"}]})");
  // Bytes that are not UTF-8 (a file name from disk) cannot make writing fail.
  EXPECT_NO_THROW(hash_file_text({{"bad\xff", "h", 0, "u"}}));
}

TEST(HashFileDocument, TheServicesCopyIsReadLeniently) {
  // Null unless the root is an object whose `files` member is an array.
  EXPECT_EQ(hash_file_entries(Json::parse("[]")), nullptr);
  EXPECT_EQ(hash_file_entries(Json::parse(R"({"other":[]})")), nullptr);
  EXPECT_EQ(hash_file_entries(Json::parse(R"({"files":{}})")), nullptr);
  // The extra "version" and "x" members are ignored.
  auto document = Json::parse(
      R"({"version":2,"files":[{"path":"a","hash":"h","size":5,"url":"u","x":1},
          {"path":1,"size":-3},{"size":1.5},{"size":"7"},"not an object",
          {"size":18446744073709551615}]})");
  const Json* entries = hash_file_entries(document);
  ASSERT_NE(entries, nullptr);
  std::vector<FileInfo> read;
  for (const auto& entry : *entries) read.push_back(read_file_entry_leniently(entry));
  // Any entry with bad or wrongly typed fields, or a non-object entry, comes back as a default
  // record. A valid size is kept even when every other member is missing, which leaves the strings
  // empty.
  EXPECT_EQ(read, (std::vector<FileInfo>{
                      {"a", "h", 5, "u"}, {}, {}, {}, {}, {"", "", 18446744073709551615ULL, ""}}));
}

}  // namespace
