/*
 * Splits a large text into pieces that start just past the comma of a separator, and runs a reader
 * on each piece through the worker pool.
 */
#include "update/text_pieces.h"

#include <algorithm>

#include "update/worker_pool.h"

namespace {

// Below this a piece costs more to hand out than to read.
constexpr std::size_t PIECE_MIN = std::size_t{256} << 10;

}  // namespace

TextPieces::TextPieces(std::string_view text, std::size_t first, std::string_view boundary)
    : m_starts{first}, m_end(text.size()) {
  // A text under 512 KiB keeps the single piece that starts at `first`.
  if (text.size() < 2 * PIECE_MIN) return;
  const std::size_t past_comma = boundary.find(',') + 1;
  const std::size_t pieces = std::min(text.size() / PIECE_MIN, worker_pool::concurrency() * 4);
  for (std::size_t k = 1; k < pieces; ++k) {
    // Each search starts at an even share of the text but never before the last start, so starts
    // only grow. For example, 2 MiB with concurrency 2 gives min(8, 8) = 8 pieces, searched from
    // each 256 KiB mark.
    auto found = text.find(boundary, std::max(text.size() / pieces * k, m_starts.back()));
    if (found == std::string_view::npos) break;
    m_starts.push_back(found + past_comma);
  }
}

bool TextPieces::read_each(const std::function<bool(std::size_t)>& read) const {
  std::size_t next = 0;
  auto done = worker_pool::for_each_item<std::size_t>(
      [&]() -> std::optional<std::size_t> {
        if (next == m_starts.size()) return std::nullopt;
        return next++;
      },
      [&](std::size_t& k) -> Result<void> {
        // A refused piece fails its item, so the pool hands out no further piece.
        if (!read(k)) return fail("");
        return ok();
      });
  return static_cast<bool>(done);
}
