/*
 * Turns window messages into the little-endian frames of the socket protocol and back. The
 * encoders write each number byte by byte, so the output does not depend on the host's byte order.
 * RequestReader rebuilds request frames from a stream cut into pieces of any size. It first fills
 * a 40-byte header, then has start_frame check it and set the expected payload size, then collects
 * that many payload bytes. It then emits the frame and clears its state for the next one.
 */
#include "win32/wire_frame.h"

#include <algorithm>

namespace win32 {

namespace {

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Two bytes per UTF-16 unit, low byte first, with no terminator; the lengths travel in the header
// instead.
void append_units(std::vector<std::uint8_t>& out, const std::u16string& text) {
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

}  // namespace

// Starts at the last, most significant byte and shifts each earlier one in below it, undoing
// put_u32.
std::uint32_t read_u32(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::uint64_t read_u64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The offsets follow the layout in wire_frame.h. lparam is cast to unsigned so its bits go out
// unchanged: an lparam of -1 is sent as eight 0xFF bytes.
std::array<std::uint8_t, kRequestHeaderSize> encode_request_header(FrameKind kind, UINT message,
                                                                   WPARAM wparam, LPARAM lparam,
                                                                   ULONG_PTR data_id,
                                                                   std::uint32_t payload_size) {
  std::array<std::uint8_t, kRequestHeaderSize> header{};
  put_u32(&header[0], kFrameMagic);
  put_u32(&header[4], static_cast<std::uint32_t>(kind));
  put_u32(&header[8], message);
  put_u32(&header[12], payload_size);
  put_u64(&header[16], wparam);
  put_u64(&header[24], static_cast<std::uint64_t>(lparam));
  put_u64(&header[32], data_id);
  return header;
}

std::array<std::uint8_t, kReplySize> encode_reply(LRESULT result) {
  std::array<std::uint8_t, kReplySize> reply{};
  put_u32(&reply[0], kFrameMagic);
  put_u32(&reply[4], static_cast<std::uint32_t>(FrameKind::Reply));
  put_u64(&reply[8], static_cast<std::uint64_t>(result));
  return reply;
}

// The header counts UTF-16 units, not bytes. A class named "ab" with an empty title gives 16 + 4 =
// 20 bytes.
std::vector<std::uint8_t> encode_query_reply(const std::u16string& class_name,
                                             const std::u16string& title) {
  std::vector<std::uint8_t> out(kInfoReplyHeaderSize);
  put_u32(&out[0], kFrameMagic);
  put_u32(&out[4], static_cast<std::uint32_t>(FrameKind::QueryReply));
  put_u32(&out[8], static_cast<std::uint32_t>(class_name.size()));
  put_u32(&out[12], static_cast<std::uint32_t>(title.size()));
  append_units(out, class_name);
  append_units(out, title);
  return out;
}

// Only Send, Post and Query pass, so a Reply or QueryReply arriving as a request ends the stream.
bool RequestReader::start_frame() {
  if (read_u32(&m_header[0]) != kFrameMagic) return false;
  auto kind = static_cast<FrameKind>(read_u32(&m_header[4]));
  if (kind != FrameKind::Send && kind != FrameKind::Post && kind != FrameKind::Query) return false;
  m_frame = RequestFrame{};
  m_frame.kind = kind;
  m_frame.message = read_u32(&m_header[8]);
  m_payload_size = read_u32(&m_header[12]);
  m_frame.wparam = read_u64(&m_header[16]);
  m_frame.lparam = static_cast<LPARAM>(read_u64(&m_header[24]));
  m_frame.data_id = read_u64(&m_header[32]);
  // This is checked before the reserve below, so a header cannot make the reader reserve more than
  // kMaxPayload bytes.
  if (m_payload_size > kMaxPayload) return false;
  bool carries_data = kind == FrameKind::Send && m_frame.message == WM_COPYDATA;
  // A payload is allowed only on a sent WM_COPYDATA; any other frame must declare zero bytes.
  if (m_payload_size > 0 && !carries_data) return false;
  // A posted WM_COPYDATA with cbData 0 gets past the payload check above, so it is refused here.
  if (kind == FrameKind::Post && m_frame.message == WM_COPYDATA) return false;
  m_frame.payload.reserve(m_payload_size);
  return true;
}

// Each pass through the loop finishes at most one frame. The function returns true when the input
// runs out mid-header or mid-payload, keeping the partial state for the next call.
bool RequestReader::feed(std::span<const std::uint8_t> bytes, std::vector<RequestFrame>& frames) {
  for (;;) {
    if (m_header_filled < kRequestHeaderSize) {
      if (bytes.empty()) return true;
      std::size_t take = std::min(bytes.size(), kRequestHeaderSize - m_header_filled);
      std::copy_n(bytes.begin(), take,
                  m_header.begin() + static_cast<std::ptrdiff_t>(m_header_filled));
      m_header_filled += take;
      bytes = bytes.subspan(take);
      if (m_header_filled < kRequestHeaderSize) return true;
      if (!start_frame()) return false;
    }
    // A frame with a zero payload takes nothing here and completes at once. With a 10-byte payload
    // and 45 bytes fed, the header takes 40 and this takes 5; the next 5 bytes complete the frame.
    std::size_t take = std::min(bytes.size(), m_payload_size - m_frame.payload.size());
    m_frame.payload.insert(m_frame.payload.end(), bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (m_frame.payload.size() < m_payload_size) return true;
    frames.push_back(std::move(m_frame));
    // The object left after the move is reset, so the next frame starts from a known empty state.
    m_frame = RequestFrame{};
    m_header_filled = 0;
    m_payload_size = 0;
  }
}

}  // namespace win32
