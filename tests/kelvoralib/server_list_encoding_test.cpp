/*
 * Checks the server list encoder byte for byte against the protobuf wire format. Each field is a
 * key byte followed by either four little-endian bytes for a number or a varint length and the raw
 * bytes for a text. Fields are written in field-number order, and zero numbers and empty texts are
 * left out. Servers are embedded as length-prefixed records ahead of the two list numbers, and
 * server_info_encoded_len must equal the size actually written. The last tests feed the output to
 * the real protoc.
 */
#include "kelvoralib/server_list_encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "kelvoralib/server_list_transform.h"
#include "kelvoralib/utf16le.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes encode(const ServerList& list) {
  Bytes out;
  encode_server_list(list, out);
  return out;
}

// id 7, "A(0)" and "B(0)", 1.2.3.4 port 80: the server every client must read.
ServerInfo small_server() {
  ServerInfo info;
  info.id = 7;
  info.name = utf16le_bytes("A(0)");
  info.title = utf16le_bytes("B(0)");
  // Held as one number, the address comes out least significant byte first: 04 03 02 01.
  info.address = 0x01020304;
  info.port = 80;
  info.always_one = 1;
  return info;
}

// Each text is 4 UTF-16LE units, so 8 bytes and length 0x08; with 5 bytes per number and 10 per
// text the server takes 4 × 5 + 2 × 10 = 40 bytes.
const Bytes small_server_bytes = bytes({
    0x0D, 0x07, 0x00, 0x00, 0x00,                                // id
    0x12, 0x08, 0x41, 0x00, 0x28, 0x00, 0x30, 0x00, 0x29, 0x00,  // name
    0x22, 0x08, 0x42, 0x00, 0x28, 0x00, 0x30, 0x00, 0x29, 0x00,  // title
    0x3D, 0x04, 0x03, 0x02, 0x01,                                // address
    0x45, 0x50, 0x00, 0x00, 0x00,                                // port
    0x4D, 0x01, 0x00, 0x00, 0x00,                                // always_one
});

// 2800 is 0x0AF0, so its little-endian bytes are F0 0A 00 00, and 3 is 03 00 00 00, each behind
// its field key.
const Bytes list_numbers_2800_3 =
    bytes({0x15, 0xF0, 0x0A, 0x00, 0x00, 0x1D, 0x03, 0x00, 0x00, 0x00});

TEST(ServerListEncoding, ListWithoutServersWritesOnlyTheNonZeroNumbers) {
  // A zero last server id or sort criterion is omitted, so {0, 0} yields an empty buffer.
  EXPECT_EQ(encode(ServerList{{}, 2800, 3}), list_numbers_2800_3);
  EXPECT_EQ(encode(ServerList{{}, 0, 0}), Bytes{});
  EXPECT_EQ(encode(ServerList{{}, 0, 3}), bytes({0x1D, 0x03, 0x00, 0x00, 0x00}));
}

TEST(ServerListEncoding, OneServerMatchesTheClientBytes) {
  const ServerInfo server = small_server();
  Bytes info;
  encode_server_info(server, info);
  EXPECT_EQ(info, small_server_bytes);
  EXPECT_EQ(server_info_encoded_len(server), 40u);

  // The list writes 0x0A, the length 0x28 (40), the server and then the 10 bytes of numbers: 2 +
  // 40 + 10 = 52.
  const Bytes list = encode(ServerList{{server}, 2800, 3});
  EXPECT_EQ(list, concat({bytes({0x0A, 0x28}), small_server_bytes, list_numbers_2800_3}));
  EXPECT_EQ(list.size(), 52u);
}

TEST(ServerListEncoding, AppendsToWhatTheBufferHolds) {
  Bytes out = bytes({0xAA});
  // Encoding appends after the existing 0xAA rather than clearing the buffer.
  encode_server_list(ServerList{{}, 2800, 3}, out);
  EXPECT_EQ(out, concat({bytes({0xAA}), list_numbers_2800_3}));
}

TEST(ServerListEncoding, ZeroNumbersAndEmptyTextsAreLeftOut) {
  ServerInfo server;
  server.always_one = 1;
  Bytes out;
  encode_server_info(server, out);
  EXPECT_EQ(out, bytes({0x4D, 0x01, 0x00, 0x00, 0x00}));

  // A server with nothing set encodes to zero bytes, yet the list still writes its key and a zero
  // length.
  server.always_one = 0;
  EXPECT_EQ(server_info_encoded_len(server), 0u);
  EXPECT_EQ(encode(ServerList{{server}, 0, 0}), bytes({0x0A, 0x00}));
}

TEST(ServerListEncoding, OfflineMarkupIsOneByteOfLength) {
  ServerInfo server;
  server.always_one = 0;
  // The 86-byte markup is under 128, so its length fits in the single byte 0x56, and the field
  // takes 2 + 86 = 88 bytes.
  server.population = utf16le_bytes(offline_markup);
  ASSERT_EQ(server.population.size(), 86u);
  Bytes out;
  encode_server_info(server, out);
  EXPECT_EQ(out, concat({bytes({0x32, 0x56}), server.population}));
  EXPECT_EQ(server_info_encoded_len(server), 88u);
}

TEST(ServerListEncoding, LongFieldsGetMultiByteLengths) {
  struct Case {
    std::size_t size;
    Bytes length_varint;
  };
  // Lengths are varints of 7 bits per byte, low bits first, with the top bit set on every byte but
  // the last: 127 fits in one byte, 128 becomes 0x80 0x01 and 16384 needs three.
  for (const Case& c : {Case{127, bytes({0x7F})}, Case{128, bytes({0x80, 0x01})},
                        Case{16383, bytes({0xFF, 0x7F})}, Case{16384, bytes({0x80, 0x80, 0x01})}}) {
    SCOPED_TRACE(c.size);
    ServerInfo server;
    server.always_one = 0;
    server.host = Bytes(c.size, 0x61);
    Bytes out;
    encode_server_info(server, out);
    EXPECT_EQ(out, concat({bytes({0x5A}), c.length_varint, server.host}));
    EXPECT_EQ(server_info_encoded_len(server), out.size());

    // The embedding length of a long server is a varint too.
    const Bytes list = encode(ServerList{{server}, 0, 0});
    // Builds the expected varint of the server's size the same way: with 128 bytes of host the
    // server is 1 + 2 + 128 = 131 bytes, and 131 gives 0x83 then 0x01.
    Bytes prefix{0x0A};
    std::size_t n = out.size();
    while (n >= 0x80) {
      prefix.push_back(static_cast<std::uint8_t>((n & 0x7F) | 0x80));
      n >>= 7;
    }
    prefix.push_back(static_cast<std::uint8_t>(n));
    EXPECT_EQ(list, concat({prefix, out}));
  }
}

TEST(ServerListEncoding, EveryFieldInNumberOrder) {
  ServerInfo server;
  server.id = 0x01020304;
  server.name = bytes({0x01});
  server.category = bytes({0x02});
  server.title = bytes({0x03});
  server.queue = bytes({0x04});
  server.population = bytes({0x05});
  server.address = 0xFFFFFFFF;
  // 0x10000 is written as 00 00 01 00, and the all-ones address as four 0xFF bytes.
  server.port = 0x10000;
  server.always_one = 1;
  server.unavailable_message = bytes({0x06});
  server.host = bytes({0x07});
  Bytes out;
  encode_server_info(server, out);
  EXPECT_EQ(out, bytes({0x0D, 0x04, 0x03, 0x02, 0x01, 0x12, 0x01, 0x01, 0x1A, 0x01, 0x02,
                        0x22, 0x01, 0x03, 0x2A, 0x01, 0x04, 0x32, 0x01, 0x05, 0x3D, 0xFF,
                        0xFF, 0xFF, 0xFF, 0x45, 0x00, 0x00, 0x01, 0x00, 0x4D, 0x01, 0x00,
                        0x00, 0x00, 0x52, 0x01, 0x06, 0x5A, 0x01, 0x07}));
  EXPECT_EQ(server_info_encoded_len(server), out.size());
}

// Runs the real protoc on `encoded` with the tests' message definition and returns what it
// prints (its text format), or the failure it reports.
std::string protoc_decode(const Bytes& encoded) {
  // mkdtemp rewrites the trailing Xs in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/server-list-decode-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return "mkdtemp failed";
  const std::filesystem::path folder(dir);
  {
    // The stream is closed at the end of this block, so the file is complete before protoc reads
    // it.
    std::ofstream input(folder / "input.bin", std::ios::binary);
    input.write(reinterpret_cast<const char*>(encoded.data()),
                static_cast<std::streamsize>(encoded.size()));
  }
  const std::string proto_dir = std::string(WRENFALL_SOURCE_DIR) + "/tests/kelvoralib";
  // protoc reads the binary message from standard input and prints its text form; 2>&1 folds its
  // error output into the returned text.
  const std::string command = "protoc -I '" + proto_dir +
                              "' --decode=ServerList server_list.proto < '" +
                              (folder / "input.bin").string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    // A nonzero exit is prefixed with its status, so a failed decode shows up in the comparison.
    if (status != 0) output = "protoc failed (" + std::to_string(status) + "): " + output;
  } else {
    output = "could not run protoc";
  }
  std::filesystem::remove_all(folder);
  return output;
}

TEST(ServerListEncoding, RealProtocDecodesSeveralServers) {
  ServerInfo unicode;
  unicode.id = 4001;
  unicode.name = utf16le_bytes("\xC3\xA9(3)");           // é(3)
  unicode.title = utf16le_bytes("\xF0\x9F\x98\x80(3)");  // U+1F600 as a surrogate pair
  unicode.category = utf16le_bytes("PvE");
  unicode.queue = utf16le_bytes("q");
  unicode.population = utf16le_bytes("Low");
  unicode.address = (10u << 24) | 1u;
  unicode.port = 7801;
  unicode.always_one = 1;
  unicode.unavailable_message = utf16le_bytes("x");

  ServerInfo sparse;  // id, address and port 0; a host name instead of the address
  sparse.name = utf16le_bytes("N");
  sparse.host = utf16le_bytes("h.io");
  sparse.always_one = 1;

  const ServerList list{{small_server(), unicode, sparse}, 4001, 3};
  // protoc prints bytes fields with octal escapes, so each UTF-16LE unit shows its zero high byte
  // as \000. é (U+00E9) prints as \351, and U+1F600 becomes the surrogates D83D DE00, whose
  // little-endian bytes print as =\330\000\336. The address 0x01020304 prints as 16909060, and (10
  // << 24) | 1 as 167772161.
  EXPECT_EQ(protoc_decode(encode(list)),
            "servers {\n"
            "  id: 7\n"
            "  name: \"A\\000(\\0000\\000)\\000\"\n"
            "  title: \"B\\000(\\0000\\000)\\000\"\n"
            "  address: 16909060\n"
            "  port: 80\n"
            "  always_one: 1\n"
            "}\n"
            "servers {\n"
            "  id: 4001\n"
            "  name: \"\\351\\000(\\0003\\000)\\000\"\n"
            "  category: \"P\\000v\\000E\\000\"\n"
            "  title: \"=\\330\\000\\336(\\0003\\000)\\000\"\n"
            "  queue: \"q\\000\"\n"
            "  population: \"L\\000o\\000w\\000\"\n"
            "  address: 167772161\n"
            "  port: 7801\n"
            "  always_one: 1\n"
            "  unavailable_message: \"x\\000\"\n"
            "}\n"
            "servers {\n"
            "  name: \"N\\000\"\n"
            "  always_one: 1\n"
            "  host: \"h\\000.\\000i\\000o\\000\"\n"
            "}\n"
            "last_server_id: 4001\n"
            "sort_criterion: 3\n");
}

// With no fields set the payload is empty, which protoc reads as an empty message and prints
// nothing for.
TEST(ServerListEncoding, RealProtocReadsAnEmptyPayloadAsAnEmptyList) {
  EXPECT_EQ(protoc_decode(encode(ServerList{{}, 0, 0})), "");
}

}  // namespace
