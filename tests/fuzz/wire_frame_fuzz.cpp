// The bytes another process writes to a window's socket. The first input byte chooses how
// the rest is cut into pieces as it might arrive: the frames read must not depend on the
// cut, and frames written again from what was read must read back the same.
#include <algorithm>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "win32/wire_frame.h"

namespace {

struct Reading {
  std::vector<win32::RequestFrame> frames;
  bool accepted = true;
  bool inside_frame = false;
};

Reading read_in_pieces(std::span<const std::uint8_t> bytes, std::size_t piece) {
  win32::RequestReader reader;
  Reading reading;
  while (!bytes.empty() && reading.accepted) {
    std::size_t take = std::min(piece, bytes.size());
    reading.accepted = reader.feed(bytes.first(take), reading.frames);
    bytes = bytes.subspan(take);
  }
  reading.inside_frame = reader.inside_frame();
  return reading;
}

bool same_frame(const win32::RequestFrame& a, const win32::RequestFrame& b) {
  return a.kind == b.kind && a.message == b.message && a.wparam == b.wparam &&
         a.lparam == b.lparam && a.data_id == b.data_id && a.payload == b.payload;
}

bool same_frames(const std::vector<win32::RequestFrame>& a,
                 const std::vector<win32::RequestFrame>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0] % 48 + 1;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);

  Reading whole = read_in_pieces(bytes, bytes.size() + 1);
  Reading cut = read_in_pieces(bytes, piece);
  fuzz::require(whole.accepted == cut.accepted, "the cut decides whether the stream is refused");
  if (whole.accepted) {
    fuzz::require(whole.inside_frame == cut.inside_frame, "the cut decides where a frame ends");
  }
  // A refused stream still hands over the frames completed before the fault.
  fuzz::require(same_frames(whole.frames, cut.frames), "the cut changed the frames read");

  std::vector<std::uint8_t> written;
  for (const auto& frame : whole.frames) {
    fuzz::require(frame.payload.size() <= win32::kMaxPayload, "an oversized payload was read");
    auto header = win32::encode_request_header(frame.kind, frame.message, frame.wparam,
                                               frame.lparam, frame.data_id,
                                               static_cast<std::uint32_t>(frame.payload.size()));
    written.insert(written.end(), header.begin(), header.end());
    written.insert(written.end(), frame.payload.begin(), frame.payload.end());
  }
  Reading again = read_in_pieces(written, piece);
  fuzz::require(again.accepted && !again.inside_frame, "written frames are refused");
  fuzz::require(same_frames(whole.frames, again.frames), "frames changed when written again");
  return 0;
}
