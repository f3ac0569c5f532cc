// Checked geometry: the rectangles an editing event makes, in 64-bit arithmetic, and the
// limits the host holds layers to. The host's events and the repeat's check before it plays
// them share these, so the two cannot disagree by a pixel.
#pragma once
#include <cstdint>

namespace fdn {

// The host holds no layer or canvas beyond these: 300,000 pixels on a side, 2²⁸ in all, and
// no corner further than twice a side from the canvas origin.
constexpr int64_t kMaxSide = 300000;
constexpr int64_t kMaxPixels = int64_t(1) << 28;
constexpr int64_t kMaxOffset = 2 * kMaxSide;

struct Bounds {
    int64_t top = 0, left = 0, bottom = 0, right = 0;
    int64_t width() const { return right - left; }
    int64_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Bounds&) const = default;
};

// Non-empty, each side and the area within the host's limits, the corner within reach.
bool fits(const Bounds& b);

// The box around both; an empty one takes the other's place.
Bounds unite(const Bounds& a, const Bounds& b);
inline Bounds shifted(const Bounds& b, int64_t dx, int64_t dy) { return {b.top + dy, b.left + dx, b.bottom + dy, b.right + dx}; }

// Half of v rounded down (towards the top left for positions).
inline int64_t half(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// `b` scaled by the percentages about its centre: each side rounded, at least one pixel,
// the left and top moved by half the change rounded down. Sides past every limit saturate
// (and then fail `fits`) rather than overflow.
Bounds scaled(const Bounds& b, double widthPercent, double heightPercent);

// The number of clockwise quarter turns in `deg` (0…3), or -1 when it is no whole number
// of them.
int quarterTurns(double deg);

// `b` turned clockwise by `deg` about its centre. Quarter turns are exact: where the sides
// differ by an odd count, the turned box sits half a pixel towards the top left. Any other
// angle gives the smallest box of whole pixels around the turned rectangle.
Bounds turned(const Bounds& b, double deg);

}  // namespace fdn
