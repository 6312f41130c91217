#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// A large JSON text read in pieces at once: the service's hash file and the cache hold a
// value per file of the installation, and reading them value by value on one thread was the
// longest step of a check that the cache vouches for.
//
// Where a piece begins is a guess, from a run of characters (`boundary`, with a comma in it)
// that separates two values in the form the text's writer uses; such a run may also lie
// inside a string. So each piece is read up to the first separator at or past the comma
// before the next piece, and a piece is only trusted once the one before it ended exactly on
// that comma: a wrong guess then shows, and the caller reads the whole text on one thread.
class TextPieces {
 public:
  // Pieces of `text` from `first`, about one for each 256 KiB; one piece only for a small
  // text.
  TextPieces(std::string_view text, std::size_t first, std::string_view boundary);

  std::size_t size() const { return m_starts.size(); }

  // Runs `read(k, from, until) -> std::optional<std::size_t>` for every piece at once: it
  // reads the values from `from` up to the first separator at or past `until` (for the last
  // piece, past the text's end) and answers where it stopped, or nothing when it refused
  // them. The position where the last piece stopped, when every piece was read and each
  // stopped right where the next begins; nothing otherwise.
  template <class Read>
  std::optional<std::size_t> read_all(Read&& read) const {
    std::vector<std::size_t> stops(m_starts.size(), 0);
    bool all_read = read_each([&](std::size_t k) {
      auto stop = read(k, m_starts[k], k + 1 < m_starts.size() ? m_starts[k + 1] - 1 : m_end);
      if (stop) stops[k] = *stop;
      return stop.has_value();
    });
    if (!all_read) return std::nullopt;
    for (std::size_t k = 0; k + 1 < m_starts.size(); ++k) {
      if (stops[k] + 1 != m_starts[k + 1]) return std::nullopt;
    }
    return stops.back();
  }

 private:
  // Runs `read(k) -> bool` for every piece on the worker pool; false if any answered false.
  bool read_each(const std::function<bool(std::size_t)>& read) const;

  std::vector<std::size_t> m_starts;
  std::size_t m_end;
};
