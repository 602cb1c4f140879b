#include "config/window_icon.h"

#include <array>
#include <cstdint>

namespace kemro::config {

namespace {

constexpr int kSize = 32;
constexpr int kSamples = 4;  // per axis: 16 samples a pixel for smooth edges

struct Rgb {
  int red, green, blue;
};

constexpr Rgb kBackground{0x0b, 0x0d, 0x10};
constexpr Rgb kGlyph{0xc8, 0xcd, 0xd4};
constexpr Rgb kAccent{0x3e, 0xc1, 0xa0};

struct Point {
  double x, y;
};

// A stroke with round ends: every point within `radius` of the segment a–b.
struct Stroke {
  Point a, b;
  double radius;

  constexpr bool covers(Point p) const {
    double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return ex * ex + ey * ey <= radius * radius;
  }
};

// The tile: a square over the whole icon with corners rounded by `radius`.
constexpr bool in_tile(Point p) {
  constexpr double radius = 7.0;
  double cx = p.x < radius ? radius : p.x > kSize - radius ? kSize - radius : p.x;
  double cy = p.y < radius ? radius : p.y > kSize - radius ? kSize - radius : p.y;
  double dx = p.x - cx, dy = p.y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

// A "K": a light stem and upper arm, and the lower leg in the accent colour.
constexpr Stroke kStem{{11.0, 8.5}, {11.0, 23.5}, 1.9};
constexpr Stroke kArm{{12.0, 17.0}, {21.5, 8.5}, 1.9};
constexpr Stroke kLeg{{15.5, 14.5}, {22.0, 23.5}, 1.9};

constexpr std::array<std::uint8_t, kSize * kSize * 4> render() {
  std::array<std::uint8_t, kSize * kSize * 4> pixels{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int covered = 0, red = 0, green = 0, blue = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          Point p{x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples};
          if (!in_tile(p)) continue;
          Rgb colour = kLeg.covers(p)                       ? kAccent
                       : kStem.covers(p) || kArm.covers(p) ? kGlyph
                                                           : kBackground;
          ++covered;
          red += colour.red;
          green += colour.green;
          blue += colour.blue;
        }
      }
      // Straight alpha: the colour of the covered samples, the coverage as
      // alpha; fully transparent pixels keep the tile colour.
      Rgb pixel = covered == 0 ? kBackground
                               : Rgb{(red + covered / 2) / covered, (green + covered / 2) / covered,
                                     (blue + covered / 2) / covered};
      std::size_t at = static_cast<std::size_t>((y * kSize + x) * 4);
      pixels[at] = static_cast<std::uint8_t>(pixel.red);
      pixels[at + 1] = static_cast<std::uint8_t>(pixel.green);
      pixels[at + 2] = static_cast<std::uint8_t>(pixel.blue);
      pixels[at + 3] = static_cast<std::uint8_t>((covered * 255 + 8) / (kSamples * kSamples));
    }
  }
  return pixels;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> kPixels = render();

}  // namespace

shell::Icon default_window_icon() {
  return shell::Icon{.rgba = kPixels, .width = kSize, .height = kSize};
}

}  // namespace kemro::config
