/*
 * Integer rectangle arithmetic for resizing and rotating, where floating-point results return to
 * int64_t through one clamping helper. Scaling and turning both work about the rectangle's centre,
 * and multiples of 90 degrees take an integer path that avoids trigonometry. Neither applies the
 * size limits to its result; fits is the separate test for that.
 */
#include "foundation/Geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fdn {

namespace {
// Far past every limit, and still far from overflowing when added to a position.
constexpr double kSaturate = double(int64_t(1) << 40);

int64_t whole(double v) {
    // NaN is the one value unequal to itself; clamp would let it through, and converting it to an
    // integer is undefined.
    if (!(v == v)) return 0;
    return static_cast<int64_t>(std::clamp(v, -kSaturate, kSaturate));
}

double normalisedAngle(double deg) {
    // fmod keeps the sign of its first operand, so -90 stays -90 here and becomes 270 below.
    double a = std::fmod(deg, 360.0);
    if (a < 0) a += 360.0;
    return a;
}
}  // namespace

bool fits(const Bounds& b) {
    const int64_t w = b.width(), h = b.height();
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) return false;
    return std::abs(b.left) <= kMaxOffset && std::abs(b.top) <= kMaxOffset;
}

Bounds unite(const Bounds& a, const Bounds& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom), std::max(a.right, b.right)};
}

Bounds scaled(const Bounds& b, double widthPercent, double heightPercent) {
    const int64_t w = b.width(), h = b.height();
    // At least one pixel remains: a width of 10 at 1 percent rounds to 0 and is raised to 1.
    const int64_t nw = std::max<int64_t>(1, whole(std::round(double(w) * widthPercent / 100.0)));
    const int64_t nh = std::max<int64_t>(1, whole(std::round(double(h) * heightPercent / 100.0)));
    const int64_t top = b.top + half(h - nh), left = b.left + half(w - nw);
    return {top, left, top + nh, left + nw};
}

int quarterTurns(double deg) {
    const double quarter = normalisedAngle(deg) / 90.0;
    if (std::fabs(quarter - std::round(quarter)) >= 1e-9) return -1;
    // An angle just under 360 rounds to 4 quarters, which the remainder turns into 0.
    return static_cast<int>(std::round(quarter)) % 4;
}

Bounds turned(const Bounds& b, double deg) {
    const int64_t w = b.width(), h = b.height();
    const int q = quarterTurns(deg);
    if (q == 0 || q == 2) return b;
    if (q > 0) {
        const int64_t top = b.top + half(h - w), left = b.left + half(w - h);
        return {top, left, top + w, left + h};
    }
    const double t = normalisedAngle(deg) * std::numbers::pi / 180.0, cs = std::cos(t), sn = std::sin(t);
    const double cx = double(b.left) + double(w) / 2.0, cy = double(b.top) + double(h) / 2.0;
    const double hw = (std::fabs(double(w) * cs) + std::fabs(double(h) * sn)) / 2;
    const double hh = (std::fabs(double(w) * sn) + std::fabs(double(h) * cs)) / 2;
    // The small inward nudge absorbs rounding noise, so an edge computed as 20.0000000001 ends at
    // 20, not 21.
    return {whole(std::floor(cy - hh + 1e-6)), whole(std::floor(cx - hw + 1e-6)), whole(std::ceil(cy + hh - 1e-6)),
            whole(std::ceil(cx + hw - 1e-6))};
}

}  // namespace fdn
