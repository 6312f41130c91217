#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// The console progress bar of the long update runs, drawn on standard error as
// "[{elapsed_precise}] {bar:40.cyan/blue} {pos}/{len} {msg}" with the characters "##-".
// It is redrawn in place only when standard error is a terminal, and then at most a few
// times a second, so that workers advancing it never wait on the console. Otherwise it
// stays silent. Every operation is safe from any thread.
class ProgressBar {
 public:
  explicit ProgressBar(std::uint64_t length);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void inc(std::uint64_t delta);
  void set_position(std::uint64_t position);
  // Draws the final state with `message` and ends the line.
  void finish_with_message(std::string_view message);

  std::uint64_t position() const { return m_position.load(std::memory_order_relaxed); }
  std::uint64_t length() const { return m_length; }

  // One line of the bar as the template lays it out, colours included.
  static std::string render(std::uint64_t position, std::uint64_t length,
                            std::chrono::nanoseconds elapsed, std::string_view message);

 private:
  void maybe_draw();
  // Writes one state of the bar; the caller holds m_draw_mutex (or is still constructing).
  void draw(std::string_view message, bool final_line);

  const std::uint64_t m_length;
  const bool m_visible;
  const std::chrono::steady_clock::time_point m_start;
  std::atomic<std::uint64_t> m_position{0};
  // Nanoseconds since start of the last redraw; guards the rate limit without a lock.
  std::atomic<std::int64_t> m_last_draw{0};
  std::atomic<bool> m_finished{false};
  std::mutex m_draw_mutex;
};
