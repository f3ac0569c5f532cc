// The formulas the colour views are held to, written out again for the tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace ref {

inline int trunc255(double c) {
    double v = c * 255;
    return v <= 0 ? 0 : v >= 255 ? 255 : int(v);
}

// HSB to RGB, hue 0 red, 1/3 green, 2/3 blue.
inline void hsb(double h, double s, double v, double out[3]) {
    h -= std::floor(h);
    const double x = h * 6;
    const int i = int(x) % 6;
    const double f = x - std::floor(x);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int c = 0; c < 3; ++c) out[c] = table[i][c];
}

struct Px {
    int r, g, b, a;
};

// Wheel pixel (column x, row y, row 0 at the top) of a W x W wheel at brightness L.
inline Px wheel(int W, int x, int y, float L) {
    const float R = float(W) / 2;
    const float dx = (float(x) - R) / R, dy = (float(y) - R) / R;
    const float s = std::sqrt(dx * dx + dy * dy);
    if (s >= 1) return {237, 237, 237, 255};  // HSB (0, 0, 0.93)
    float hue = s == 0 ? 0.0f : float(std::acos(double(dx / s)) / (2 * std::numbers::pi));
    if (dy < 0) hue = 1 - hue;
    const float alpha = s > 0.9999f ? (1 - s) * 100 : 1.0f;
    double c[3];
    hsb(hue, s, L, c);
    return {trunc255(c[0]), trunc255(c[1]), trunc255(c[2]), trunc255(alpha)};
}

}  // namespace ref
