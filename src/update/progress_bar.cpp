/*
 * Workers move the position through relaxed atomics and call `maybe_draw`. A compare-exchange on
 * `m_last_draw`, followed by a try-lock on `m_draw_mutex`, lets one thread redraw per interval.
 * `render` builds the line, and `draw` writes it over the previous one after a carriage return.
 * `finish_with_message` marks the bar finished once, and the destructor ends a line left
 * unfinished.
 */
#include "update/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace {

constexpr int BAR_WIDTH = 40;
constexpr char FILLED_CHAR = '#';
constexpr char CURRENT_CHAR = '#';
constexpr char EMPTY_CHAR = '-';
// 66 ms allows about 15 redraws a second.
constexpr std::chrono::milliseconds REDRAW_INTERVAL{66};

constexpr std::string_view CYAN = "\x1b[36m";
constexpr std::string_view BLUE = "\x1b[34m";
constexpr std::string_view RESET = "\x1b[0m";

std::int64_t nanoseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

}  // namespace

ProgressBar::ProgressBar(std::uint64_t length)
    : m_length(length),
      m_visible(::isatty(STDERR_FILENO) == 1),
      m_start(std::chrono::steady_clock::now()) {
  // Shows the empty bar at 0 as soon as the run starts.
  if (m_visible) draw("", false);
}

ProgressBar::~ProgressBar() {
  // A bar left unfinished (a failed run) keeps its last state on its own line.
  if (m_visible && !m_finished.load()) {
    std::lock_guard lock(m_draw_mutex);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

void ProgressBar::inc(std::uint64_t delta) {
  m_position.fetch_add(delta, std::memory_order_relaxed);
  maybe_draw();
}

void ProgressBar::set_position(std::uint64_t position) {
  m_position.store(position, std::memory_order_relaxed);
  maybe_draw();
}

void ProgressBar::finish_with_message(std::string_view message) {
  // `exchange` lets only the first call draw the final line; later or concurrent calls return at
  // once.
  if (m_finished.exchange(true) || !m_visible) return;
  std::lock_guard lock(m_draw_mutex);
  draw(message, true);
}

void ProgressBar::maybe_draw() {
  if (!m_visible || m_finished.load(std::memory_order_relaxed)) return;
  auto now = nanoseconds_since(m_start);
  auto last = m_last_draw.load(std::memory_order_relaxed);
  if (now - last < std::chrono::nanoseconds(REDRAW_INTERVAL).count()) return;
  // One worker wins the right to redraw; the others go straight back to work.
  if (!m_last_draw.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  std::unique_lock lock(m_draw_mutex, std::try_to_lock);
  // Checked again under the lock, so no ordinary redraw can follow the final line.
  if (!lock.owns_lock() || m_finished.load()) return;
  draw("", false);
}

void ProgressBar::draw(std::string_view message, bool final_line) {
  std::string line = "\r";
  line +=
      render(position(), m_length, std::chrono::nanoseconds(nanoseconds_since(m_start)), message);
  // Erases the rest of the line, where a longer earlier line would otherwise still show.
  line += "\x1b[K";
  if (final_line) line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string ProgressBar::render(std::uint64_t position, std::uint64_t length,
                                std::chrono::nanoseconds elapsed, std::string_view message) {
  auto seconds =
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
  double fraction =
      length == 0 ? 1.0
                  : std::min(1.0, static_cast<double>(position) / static_cast<double>(length));
  // For example, 30 of 100 gives fill 12.0: 12 filled, 1 current and 27 empty. At 100 of 100 all
  // 40 are filled. At 0 all 40 are empty.
  double fill = fraction * BAR_WIDTH;
  int filled = static_cast<int>(fill);
  int current = (fill > 0.0 && filled < BAR_WIDTH) ? 1 : 0;
  int empty = BAR_WIDTH - filled - current;

  // Hours do not wrap; for example, 3725 seconds gives "[01:02:05]".
  std::string line =
      fmt::format("[{:02}:{:02}:{:02}] ", seconds / 3600, seconds / 60 % 60, seconds % 60);
  line += CYAN;
  line.append(static_cast<std::size_t>(filled), FILLED_CHAR);
  line.append(static_cast<std::size_t>(current), CURRENT_CHAR);
  line += RESET;
  line += BLUE;
  line.append(static_cast<std::size_t>(empty), EMPTY_CHAR);
  line += RESET;
  line += fmt::format(" {}/{} {}", position, length, message);
  return line;
}
