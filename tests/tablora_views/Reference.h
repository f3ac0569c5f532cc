// The formulas the colour views are held to, written out again for the tests.
#pragma once

#include <array>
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

// The wheel pixel under view point (px, py) of a W x H wheel view: column trunc(px), row
// trunc(H - py); the background grey off the image.
inline Px wheelAt(int W, double H, double px, double py, float L) {
    const double col = std::trunc(px), row = std::trunc(double(float(H) - float(py)));
    if (col < 0 || row < 0 || col >= W || row >= W) return {237, 237, 237, 255};
    return wheel(W, int(col), int(row), L);
}

struct Pt {
    double x, y;
};

// The harmony points of S on a W x H wheel, in the order opposite, balance1, balance2,
// equi1, equi2, quadri1, quadri2.
inline std::array<Pt, 7> harmony(Pt S, double W, double H, double alphaDegrees) {
    const double pi = std::numbers::pi;
    const double dx = S.x - W / 2, dy = S.y - H / 2;
    const float d = float(std::sqrt(dx * dx + dy * dy));
    const double t = d == 0 ? 0 : std::acos(std::fmax(-1.0, std::fmin(1.0, dx / d)));
    const double a = alphaDegrees * pi / 180;
    const double s = dy < 0 ? -1 : 1, t1 = dy < 0 ? t + pi : t, t2 = dy < 0 ? -t1 : t;
    auto one = [&](double ang) { return Pt{W / 2 + s * d * std::cos(ang), H / 2 + d * std::sin(ang)}; };
    auto two = [&](double ang) { return Pt{W / 2 + d * std::cos(ang), H / 2 + d * std::sin(ang)}; };
    return {Pt{W - S.x, H - S.y}, one(t1 + a), one(t1 - a), one(t1 + 2 * pi / 3), one(t1 - 2 * pi / 3),
            two(t2 + 2 * a), two(t2 + pi + 2 * a)};
}

}  // namespace ref
