#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "win32/windows_api.h"

// The frames that carry window messages between processes over a window's socket. All
// numbers are little-endian. A request is a 40-byte header, then cbData payload bytes:
//   magic u32 | kind u32 | message u32 | cbData u32 | wParam u64 | lParam u64 | dwData u64
// Only WM_COPYDATA carries a payload, and only sent (not posted). The answer to a sent
// message is a 16-byte reply: magic u32 | kind u32 | result i64. The answer to a window
// query is magic u32 | kind u32 | class units u32 | title units u32, then both texts as
// UTF-16LE.
namespace win32 {

inline constexpr std::uint32_t kFrameMagic = 0x574E5257;  // "WRNW"
// Larger payloads are refused: the biggest message the launcher sends, a server list of
// 10 000 servers, is a few megabytes.
inline constexpr std::size_t kMaxPayload = 16 * 1024 * 1024;
inline constexpr std::size_t kRequestHeaderSize = 40;
inline constexpr std::size_t kReplySize = 16;
inline constexpr std::size_t kInfoReplyHeaderSize = 16;
// Window class names are at most 256 units; titles are held to the same.
inline constexpr std::size_t kMaxNameUnits = 256;

enum class FrameKind : std::uint32_t { Send = 1, Post = 2, Query = 3, Reply = 4, QueryReply = 5 };

struct RequestFrame {
  FrameKind kind = FrameKind::Send;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  ULONG_PTR data_id = 0;
  std::vector<std::uint8_t> payload;
};

std::array<std::uint8_t, kRequestHeaderSize> encode_request_header(FrameKind kind, UINT message,
                                                                   WPARAM wparam, LPARAM lparam,
                                                                   ULONG_PTR data_id,
                                                                   std::uint32_t payload_size);
std::array<std::uint8_t, kReplySize> encode_reply(LRESULT result);
std::vector<std::uint8_t> encode_query_reply(const std::u16string& class_name,
                                             const std::u16string& title);

// Reads request frames from a byte stream as it arrives, in pieces of any size.
class RequestReader {
 public:
  // Appends the frames completed by `bytes` to `frames`. False once the stream holds
  // something that is no request frame (bad magic, an unknown kind, an oversized or
  // misplaced payload); nothing after that point is read.
  bool feed(std::span<const std::uint8_t> bytes, std::vector<RequestFrame>& frames);
  // True while part of a frame has been read.
  bool inside_frame() const { return m_header_filled > 0; }

 private:
  bool start_frame();

  std::array<std::uint8_t, kRequestHeaderSize> m_header{};
  std::size_t m_header_filled = 0;
  std::size_t m_payload_size = 0;
  RequestFrame m_frame;
};

std::uint32_t read_u32(const std::uint8_t* bytes);
std::uint64_t read_u64(const std::uint8_t* bytes);

}  // namespace win32
