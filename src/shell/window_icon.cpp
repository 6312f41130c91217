#include "shell/window_icon.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace shell {

namespace {

constexpr int kSize = 256;

struct Point {
  double x;
  double y;
};

// Signed distance to a rounded square centred in the tile.
double rounded_square_distance(double x, double y, double half, double radius) {
  double qx = std::abs(x - kSize / 2.0) - (half - radius);
  double qy = std::abs(y - kSize / 2.0) - (half - radius);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Distance from (x, y) to the segment a-b.
double segment_distance(double x, double y, Point a, Point b) {
  double dx = b.x - a.x;
  double dy = b.y - a.y;
  double t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

// Coverage of a pixel by a shape whose edge is at distance 0 (one pixel of smoothing).
double coverage(double distance) {
  return std::clamp(0.5 - distance, 0.0, 1.0);
}

double mix(double a, double b, double t) {
  return a + (b - a) * t;
}

}  // namespace

WindowIcon launcher_window_icon() {
  WindowIcon icon;
  icon.size = kSize;
  icon.rgba.resize(static_cast<std::size_t>(kSize) * kSize * 4);

  // The letter: four strokes of a "W" with rounded ends.
  constexpr std::array<Point, 5> kLetter{{{62, 78}, {96, 184}, {128, 112}, {160, 184}, {194, 78}}};
  constexpr double kStroke = 15.0;

  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      double x = px + 0.5;
      double y = py + 0.5;
      double t = y / kSize;
      // Tile: a dark blue gradient, rimmed by a thin golden line.
      double tile_distance = rounded_square_distance(x, y, 120.0, 44.0);
      double tile = coverage(tile_distance);
      double rim = coverage(std::abs(tile_distance + 5.0) - 2.0);
      double r = mix(30, 12, t);
      double g = mix(38, 16, t);
      double b = mix(66, 34, t);
      double letter_distance = 1e9;
      for (std::size_t i = 0; i + 1 < kLetter.size(); ++i) {
        letter_distance =
            std::min(letter_distance, segment_distance(x, y, kLetter[i], kLetter[i + 1]));
      }
      double letter = coverage(letter_distance - kStroke);
      double gold_r = 247;
      double gold_g = mix(214, 160, t);
      double gold_b = mix(90, 0, t);
      double ink = std::max(letter, rim * 0.8);
      r = mix(r, gold_r, ink);
      g = mix(g, gold_g, ink);
      b = mix(b, gold_b, ink);
      auto* pixel = &icon.rgba[(static_cast<std::size_t>(py) * kSize + px) * 4];
      pixel[0] = static_cast<std::uint8_t>(std::lround(r));
      pixel[1] = static_cast<std::uint8_t>(std::lround(g));
      pixel[2] = static_cast<std::uint8_t>(std::lround(b));
      pixel[3] = static_cast<std::uint8_t>(std::lround(255 * tile));
    }
  }
  return icon;
}

}  // namespace shell
