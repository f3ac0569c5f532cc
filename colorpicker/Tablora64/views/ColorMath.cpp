/*
 * Holds the arithmetic behind the colour wheel, the brightness bar, the tone and gradient charts
 * and their labels, in functions that keep no state. A wheel pixel goes from position to hue and
 * saturation, then with a brightness to bytes; placeOnWheel goes from hue and saturation back to a
 * point. Pixels and labels share to8, so they agree on rounding.
 */
#include "ColorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace tablora {

// Truncates: 0.5 gives 127.5, stored as 127. The range is tested first because casting an
// out-of-range double is undefined.
uint8_t to8(double component) {
    const double v = component * 255;
    if (!(v > 0)) return 0;  // also NaN
    return v >= 255 ? 255 : uint8_t(v);
}

// Rows count downward, so hue grows from the right (0) through the bottom (0.25) to the left
// (0.5). The radius must not be zero.
void getColorWheelValue(float radius, int x, int y, float& hue, float& saturation) {
    const float dx = (float(x) - radius) / radius;
    const float dy = (float(y) - radius) / radius;
    const float s = std::sqrt(dx * dx + dy * dy);
    saturation = s;
    // At the exact centre the angle is undefined; hue 0 gives the grey of the brightness.
    if (s == 0) {
        hue = 0;
        return;
    }
    // Rounding can push dx / s just past 1, where acos gives NaN. As acos covers only half a turn,
    // the upper half is mirrored: straight above the centre 0.25 becomes 0.75.
    hue = float(std::acos(double(std::clamp(dx / s, -1.0f, 1.0f))) / std::numbers::pi / 2);
    if (dy < 0) hue = 1 - hue;
}

Pixel8 wheelPixel(float radius, int x, int y, float luminosity) {
    float hue = 0, s = 0;
    getColorWheelValue(radius, x, y, hue, s);
    return wheelPixelFromPolar(hue, s, luminosity);
}

Pixel8 wheelPixelFromPolar(float hue, float s, float luminosity) {
    tk::Color c;
    float alpha = 1;
    if (s < 1) {
        // The rim is nearly transparent: s = 0.99995 gives alpha 0.005, stored as 1. The
        // background beyond is opaque again, so alpha alone cannot tell inside from outside.
        if (s > 0.9999f) alpha = (1 - s) * 100;
        c = tk::Color::hsb(hue, s, std::clamp(luminosity, 0.0f, 1.0f));
    } else {
        c = tk::Color::hsb(0, 0, kWheelBackground);
    }
    return {to8(c.red), to8(c.green), to8(c.blue), to8(alpha)};
}

bool wheelPixelIndex(double px, double py, double viewHeight, int side, int& column, int& row) {
    const double colD = std::trunc(px);
    const double rowD = std::trunc(double(float(viewHeight) - float(py)));
    if (!(colD >= 0 && colD < side && rowD >= 0 && rowD < side)) return false;
    column = int(colD);
    row = int(rowD);
    return true;
}

tk::Point placeOnWheel(double viewWidth, double hue, double saturation) {
    const double R = viewWidth / 2, a = 2 * std::numbers::pi * hue;
    // Sine is subtracted because view y points up while hue turns through the bottom: hue 0.25 at
    // saturation 1 lands at y = 0.
    return {R + R * saturation * std::cos(a), R - R * saturation * std::sin(a)};
}

HarmonyPoints harmonyPoints(tk::Point S, double W, double H, float harmonyAngleDegrees) {
    using std::cos, std::sin;
    constexpr double pi = std::numbers::pi, third = 2.0943951023931953;
    HarmonyPoints p;
    p.opposite = {W - S.x, H - S.y};
    const double dx = S.x - W / 2, dy = S.y - H / 2;
    const float d = float(std::sqrt(dx * dx + dy * dy));
    // d is single precision, so |dx / d| may pass 1 by a rounding: held to the domain of acos.
    const double theta = d == 0 ? 0 : std::acos(std::clamp(dx / d, -1.0, 1.0));
    const double a = double(harmonyAngleDegrees) * 0.017453292519943295;
    const double s = dy < 0 ? -1 : 1;
    // With an angle offset of 0, at1 gives back S in both halves. For dy < 0 the added half turn
    // and negated cosine mirror the angle, so balance1 and balance2 turn the opposite ways.
    const double t1 = dy < 0 ? theta + pi : theta;
    auto at1 = [&](double angle) { return tk::Point{W / 2 + s * d * cos(angle), H / 2 + d * sin(angle)}; };
    p.balance1 = at1(t1 + a);
    p.balance2 = at1(t1 - a);
    p.equi1 = at1(t1 + third);
    p.equi2 = at1(t1 - third);
    const double t2 = dy < 0 ? -t1 : theta;
    auto at2 = [&](double angle) { return tk::Point{W / 2 + d * cos(angle), H / 2 + d * sin(angle)}; };
    // These two lie half a turn apart and form a rectangle with S and its opposite; for dy < 0
    // they trade places.
    p.quadri1 = at2(t2 + 2 * a);
    p.quadri2 = at2(t2 + pi + 2 * a);
    return p;
}

float bandBrightness(int k) { return float(k) / 99; }

bool isMarkerBand(int k, float V) {
    const float b = bandBrightness(k);
    // Bands are 1/99 apart, slightly more than the 0.01 window, so at most one matches: V = 0.5
    // marks k = 49.
    return b < V && V < b + 0.01;
}

float brightnessAt(double py, double barHeight) {
    const float L = float(py) / float(barHeight);
    // A drag beyond the bar goes on sending values; the stored brightness stays in 0..1.
    if (!(L > 0)) return 0;
    return L > 1 ? 1 : L;
}

ToneBaseSet toneBaseSet(float T, const tk::Color& second, bool absolute) {
    const float r2 = float(second.red), g2 = float(second.green), b2 = float(second.blue);
    const float t = T, u = 1 - T;
    if (absolute)
        return {{{t, 0, 0}, {t, t, 0}, {0, t, 0}, {0, t, t}, {0, 0, t}, {0, t, t}, {t, t, t}, {u, u, u}}};
    return {{{t, g2, b2 * t},
             {t, t, b2 * t},
             {r2 * t, t, b2 * t},
             {r2 * t, 1, 1},
             {r2 * t, g2 * t, t},
             {r2 * t, t, t},
             {t, t, t},
             {u, u, u}}};
}

RGBf toneCell(int i, int k, const ToneBaseSet& base, const tk::Color& second) {
    // Four sectors span each pair of neighbouring base colours, and the last base wraps to the
    // first: i = 5 mixes three quarters of base[1] with one quarter of base[2].
    const int a = std::clamp(i, 0, kToneSectors - 1) / 4;
    const int b = a + 1 > 7 ? 0 : a + 1;
    const float f = float(i % 4);
    const RGBf& A = base[size_t(a)];
    const RGBf& B = base[size_t(b)];
    const RGBf M{(A.r * (4 - f) + B.r * f) / 4, (A.g * (4 - f) + B.g * f) / 4, (A.b * (4 - f) + B.b * f) / 4};
    // k = 0 gives the second colour alone, k = 7 the base mix alone.
    const float kk = float(k), o = float(7 - k);
    return {(float(second.red) * o + M.r * kk) / 7, (float(second.green) * o + M.g * kk) / 7,
            (float(second.blue) * o + M.b * kk) / 7};
}

RGBf gradientCell(int row, int column, const GradientCorners& k) {
    const float r = float(row), c = float(column), rr = float(15 - row), cc = float(15 - column);
    // Row 0, column 0 is pure LR and row 15, column 15 pure UL, matching the corners dropCorner
    // picks.
    auto mix = [&](double ul, double ll, double ur, double lr) {
        const float P = (float(ul) * r + float(ll) * rr) / 15;
        const float Q = (float(ur) * r + float(lr) * rr) / 15;
        return (P * c + Q * cc) / 15;
    };
    return {mix(k.UL.red, k.LL.red, k.UR.red, k.LR.red), mix(k.UL.green, k.LL.green, k.UR.green, k.LR.green),
            mix(k.UL.blue, k.LL.blue, k.UR.blue, k.LR.blue)};
}

namespace {
// trunc(v) as the 16-bit integer the cell index is kept in; a value no view gives (not a
// number, beyond 16 bits) is held to the nearest.
int16_t cellIndex(double v) {
    if (!std::isfinite(v)) return v > 0 ? INT16_MAX : 0;
    return int16_t(std::clamp(std::trunc(v), double(INT16_MIN), double(INT16_MAX)));
}
}  // namespace

Corner dropCorner(double px, double py, double w) {
    // Both axes are divided by w, so the view is taken as square: with w = 160, px = 90 gives
    // column 9, hence LL or UL.
    const int16_t column = cellIndex(px * 16 / w), row = cellIndex(py * 16 / w);
    if (column < 8) return row < 8 ? Corner::LR : Corner::UR;
    return row < 8 ? Corner::LL : Corner::UL;
}

std::string chartLabel(char channel, double component) {
    char s[16];
    std::snprintf(s, sizeof s, "%c: %hhu", channel, static_cast<unsigned char>(to8(component)));
    return s;
}

bool chartCellFits(double cw, double ch) { return cw > kChartSwatchInsetX && ch > kChartSwatchInsetY; }

}  // namespace tablora
