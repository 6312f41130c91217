#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "update/worker_pool.h"

// A large JSON text cut into pieces that are read at once on the worker pool: the service's
// hash file and the cache hold a value per file of the installation, and reading them value
// by value on one thread was the longest step of a check that the cache vouches for.
//
// Where a piece begins is a guess, from a run of characters (`boundary`, with a comma in it)
// that separates two values in the form the text's writer uses; such a run may also lie
// inside a string. So the reader of piece k reads up to the first separator at or past
// `end(k)`, and a piece is only trusted once the one before it ended exactly there: a wrong
// guess then shows, and the whole text goes to the reader on one thread.
class TextPieces {
 public:
  // Pieces of `text` from `first`, about one for each `PIECE_MIN` bytes; one piece only for
  // a small text.
  TextPieces(std::string_view text, std::size_t first, std::string_view boundary);

  std::size_t size() const { return m_starts.size(); }
  std::size_t start(std::size_t k) const { return m_starts[k]; }
  // The separator before the next piece, for each piece but the last; `last_end` for it.
  std::size_t end(std::size_t k, std::size_t last_end) const {
    return k + 1 < m_starts.size() ? m_starts[k + 1] - 1 : last_end;
  }

  // Runs `read(k) -> bool` for every piece on the worker pool; false if any answered false.
  template <class Read>
  bool read_all(Read&& read) const {
    std::size_t next = 0;
    auto done = worker_pool::for_each_item<std::size_t>(
        [&]() -> std::optional<std::size_t> {
          if (next == m_starts.size()) return std::nullopt;
          return next++;
        },
        [&](std::size_t& k) -> Result<void> {
          if (!read(k)) return fail("");
          return ok();
        });
    return static_cast<bool>(done);
  }

 private:
  std::vector<std::size_t> m_starts;
};
