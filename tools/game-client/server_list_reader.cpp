/*
 * Decodes a server list in the protocol buffers wire format into ServerListMessage. A Cursor walks
 * a byte span. read_fields reads each field key and hands the field to a per-message lambda, and
 * fields the lambda leaves alone are skipped by their wire type. Each embedded server entry is
 * read from its own length-delimited sub-span with the same loop.
 */
#include "server_list_reader.h"

namespace {

// Wire types 3 and 4, the group markers, are absent, so skip rejects them.
enum WireType : std::uint32_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  bool done() const { return m_position == m_bytes.size(); }

  // Base-128 little-endian: 0xAC 0x02 gives 0x2C | (0x02 << 7), which is 300. The shift reaches 63
  // at most, so at most ten bytes are read. High bits of the tenth byte beyond 64 are dropped.
  bool varint(std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (done()) return false;
      std::uint8_t byte = m_bytes[m_position++];
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;  // longer than ten bytes
  }

  // Little-endian: the loop starts at the highest byte and shifts each one down, so 01 00 00 00
  // gives 1. The subtraction cannot underflow, because the position never passes the size.
  bool fixed32(std::uint32_t& value) {
    if (m_bytes.size() - m_position < 4) return false;
    value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | m_bytes[m_position + i];
    m_position += 4;
    return true;
  }

  // The length is compared with the bytes that remain, so a declared length past the end fails.
  // The result is a view into the same buffer, not a copy.
  bool length_delimited(std::span<const std::uint8_t>& value) {
    std::uint64_t length = 0;
    if (!varint(length) || length > m_bytes.size() - m_position) return false;
    value = m_bytes.subspan(m_position, length);
    m_position += length;
    return true;
  }

  bool skip(std::uint32_t wire_type) {
    std::uint64_t ignored = 0;
    std::uint32_t ignored32 = 0;
    std::span<const std::uint8_t> ignored_bytes;
    switch (wire_type) {
      case Varint:
        return varint(ignored);
      // A 64-bit fixed field is skipped as two 32-bit reads, which covers its eight bytes.
      case Fixed64:
        return fixed32(ignored32) && fixed32(ignored32);
      case LengthDelimited:
        return length_delimited(ignored_bytes);
      case Fixed32:
        return fixed32(ignored32);
      default:
        return false;
    }
  }

 private:
  std::span<const std::uint8_t> m_bytes;
  // The position stays at most the span's size, and done() relies on reaching it exactly.
  std::size_t m_position = 0;
};

// What a message's reader did with one field: read it, left it to be skipped (a field it
// does not know), or found it malformed.
enum class Taken { Yes, No, Malformed };

// A key packs (number << 3) | wire_type, so key 0x0A means field 1 with wire type 2. A lambda that
// answers Yes must itself have advanced the cursor past the field's value.
template <class Field>
bool read_fields(std::span<const std::uint8_t> bytes, std::string& error, Field field) {
  Cursor cursor(bytes);
  while (!cursor.done()) {
    std::uint64_t key = 0;
    if (!cursor.varint(key)) {
      error = "truncated field key";
      return false;
    }
    auto number = static_cast<std::uint32_t>(key >> 3);
    auto wire_type = static_cast<std::uint32_t>(key & 7);
    switch (field(number, wire_type, cursor)) {
      case Taken::Yes:
        break;
      case Taken::Malformed:
        error = "field " + std::to_string(number) + " is malformed";
        return false;
      case Taken::No:
        if (!cursor.skip(wire_type)) {
          error = "field " + std::to_string(number) + " cannot be skipped";
          return false;
        }
        break;
    }
  }
  return true;
}

// A known field that arrives with a different wire type is malformed rather than skipped. For
// example, field 1 of a server sent as a varint fails the whole read.
Taken take_fixed32(std::uint32_t wire_type, Cursor& cursor, std::uint32_t& value) {
  if (wire_type != Fixed32) return Taken::Malformed;
  return cursor.fixed32(value) ? Taken::Yes : Taken::Malformed;
}

Taken take_bytes(std::uint32_t wire_type, Cursor& cursor, std::vector<std::uint8_t>& value) {
  std::span<const std::uint8_t> bytes;
  if (wire_type != LengthDelimited || !cursor.length_delimited(bytes)) return Taken::Malformed;
  value.assign(bytes.begin(), bytes.end());
  return Taken::Yes;
}

// Fields 1 to 11 fill the entry. A repeated field overwrites the earlier value, so the last one
// wins.
bool read_server(std::span<const std::uint8_t> bytes, ServerEntry& server, std::string& error) {
  return read_fields(bytes, error,
                     [&](std::uint32_t number, std::uint32_t wire_type, Cursor& cursor) {
                       switch (number) {
                         case 1:
                           return take_fixed32(wire_type, cursor, server.id);
                         case 2:
                           return take_bytes(wire_type, cursor, server.name);
                         case 3:
                           return take_bytes(wire_type, cursor, server.category);
                         case 4:
                           return take_bytes(wire_type, cursor, server.title);
                         case 5:
                           return take_bytes(wire_type, cursor, server.queue);
                         case 6:
                           return take_bytes(wire_type, cursor, server.population);
                         case 7:
                           return take_fixed32(wire_type, cursor, server.address);
                         case 8:
                           return take_fixed32(wire_type, cursor, server.port);
                         case 9:
                           return take_fixed32(wire_type, cursor, server.always_one);
                         case 10:
                           return take_bytes(wire_type, cursor, server.unavailable_message);
                         case 11:
                           return take_bytes(wire_type, cursor, server.host);
                         default:
                           return Taken::No;
                       }
                     });
}

}  // namespace

bool read_server_list(std::span<const std::uint8_t> bytes, ServerListMessage& list,
                      std::string& error) {
  // The list is reset first, so nothing from a previous call survives. After a failure it may
  // still hold the servers read before the error.
  list = ServerListMessage{};
  return read_fields(bytes, error,
                     [&](std::uint32_t number, std::uint32_t wire_type, Cursor& cursor) {
                       switch (number) {
                         // Field 1 is repeated, and each occurrence appends one server. The inner
                         // reader's error text is dropped, and the caller sees only that field 1
                         // is malformed.
                         case 1: {
                           std::span<const std::uint8_t> embedded;
                           if (wire_type != LengthDelimited || !cursor.length_delimited(embedded)) {
                             return Taken::Malformed;
                           }
                           ServerEntry server;
                           std::string inner;
                           if (!read_server(embedded, server, inner)) return Taken::Malformed;
                           list.servers.push_back(std::move(server));
                           return Taken::Yes;
                         }
                         case 2:
                           return take_fixed32(wire_type, cursor, list.last_server_id);
                         case 3:
                           return take_fixed32(wire_type, cursor, list.sort_criterion);
                         default:
                           return Taken::No;
                       }
                     });
}
