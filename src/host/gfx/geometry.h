// host/gfx/geometry.h
//
// Logical-unit geometry and colours shared by the scene, the text renderer
// and every view. A point is inside a rectangle when x0 <= x < x1 and
// y0 <= y < y1.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vumo_ui {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;

  [[nodiscard]] double width() const { return x1 - x0; }
  [[nodiscard]] double height() const { return y1 - y0; }
  [[nodiscard]] bool contains(Point p) const {
    return x0 <= p.x && p.x < x1 && y0 <= p.y && p.y < y1;
  }
  [[nodiscard]] bool empty() const { return !(x1 > x0 && y1 > y0); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// min(half the shorter side, cap): the corner radius rule of the views.
[[nodiscard]] inline double corner_radius(const Rect& r, double cap) {
  return std::max(0.0, std::min(std::min(r.width(), r.height()) / 2.0, cap));
}

// Straight (not premultiplied) RGBA, each channel 0…1.
struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;

  [[nodiscard]] static Color rgb8(int r, int g, int b, int a = 255) {
    return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
  }
  [[nodiscard]] Color with_alpha_f(double alpha) const { return {r, g, b, alpha}; }
  friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color WHITE{1, 1, 1, 1};
inline constexpr Color BLACK{0, 0, 0, 1};

// A colour's 8-bit channels, each rounded from its 0…1 value.
struct Rgba8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  [[nodiscard]] static Rgba8 of(const Color& c) {
    const auto ch = [](double v) {
      return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
    };
    return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
  }
};

}  // namespace vumo_ui
