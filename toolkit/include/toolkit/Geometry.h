// Plain geometry values shared by every part of the toolkit: points, sizes and
// rectangles in double precision. In a view they are in the view's own coordinates,
// y-up unless the view is flipped.
#pragma once

#include <algorithm>
#include <cmath>

namespace tk {

// Holds geometry as plain values whose comparison is exact and memberwise, so results that differ
// only by rounding are unequal. The rectangle operations return new values and share one notion of
// emptiness: intersected relies on intersects, which rejects empty operands, and united ignores
// them.
struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;

  constexpr Rect() = default;
  constexpr Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  constexpr Rect(Point o, Size s) : origin(o), size(s) {}

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  // Written as negated comparisons so that a NaN size counts as empty, like a zero or negative
  // one.
  bool isEmpty() const { return !(size.width > 0) || !(size.height > 0); }

  // Half-open on the max edges, as hit testing expects.
  bool contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  bool intersects(const Rect& r) const {
    // Strict comparisons: rectangles that only share an edge, such as x 0..10 and 10..15, do not
    // intersect.
    return !isEmpty() && !r.isEmpty() && r.minX() < maxX() && minX() < r.maxX() &&
           r.minY() < maxY() && minY() < r.maxY();
  }
  Rect intersected(const Rect& r) const {
    // Without this, disjoint operands would give negative sizes. The result is the zero rectangle,
    // with no position kept.
    if (!intersects(r)) return {};
    double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
    double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
  }
  Rect united(const Rect& r) const {
    // An empty operand's origin is ignored, so a union can be accumulated starting from Rect().
    if (isEmpty()) return r;
    if (r.isEmpty()) return *this;
    double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
    double x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
  }
  Rect insetBy(double dx, double dy) const {
    // Negative amounts grow the rectangle. Nothing is clamped: width 10 inset by 6 gives -2, which
    // isEmpty reports as empty.
    return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
  }
  Rect offsetBy(double dx, double dy) const {
    return {origin.x + dx, origin.y + dy, size.width, size.height};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace tk
