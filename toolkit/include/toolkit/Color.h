// A colour value: device RGB components and alpha in 0..1, with the HSB view of the
// same colour (hue, saturation, brightness in 0..1, hue 0 = red) that the colour
// wheels and the swatch lists work in.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tk {

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;

  static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  static Color rgb255(int r, int g, int b, int a = 255) {
    return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
  }
  static Color white() { return {1, 1, 1, 1}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }

  static Color hsb(double hue, double saturation, double brightness, double a = 1) {
    double h = hue - std::floor(hue);  // hue 1.0 is red again
    double s = std::clamp(saturation, 0.0, 1.0), v = std::clamp(brightness, 0.0, 1.0);
    if (s <= 0) return {v, v, v, a};
    double sector = h * 6;
    int i = static_cast<int>(sector) % 6;
    double f = sector - std::floor(sector);
    double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
      case 0: return {v, t, p, a};
      case 1: return {q, v, p, a};
      case 2: return {p, v, t, a};
      case 3: return {p, q, v, a};
      case 4: return {t, p, v, a};
      default: return {v, p, q, a};
    }
  }

  double brightness() const { return std::max({red, green, blue}); }
  double saturation() const {
    double mx = brightness(), mn = std::min({red, green, blue});
    return mx <= 0 ? 0 : (mx - mn) / mx;
  }
  // 0 for greys, as the platform reports.
  double hue() const {
    double mx = brightness(), mn = std::min({red, green, blue}), d = mx - mn;
    if (d <= 0) return 0;
    double h;
    if (mx == red) h = (green - blue) / d;
    else if (mx == green) h = 2 + (blue - red) / d;
    else h = 4 + (red - green) / d;
    h /= 6;
    return h < 0 ? h + 1 : h;
  }

  // Components rounded to 0..255.
  int red255() const { return to255(red); }
  int green255() const { return to255(green); }
  int blue255() const { return to255(blue); }
  int alpha255() const { return to255(alpha); }

  friend bool operator==(const Color&, const Color&) = default;

 private:
  static int to255(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }
};

}  // namespace tk
