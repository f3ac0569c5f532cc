// Paths in user space.
#include <atomic>
#include <cmath>

#include "gfx/GfxInternal.h"

#include <QPainterPathStroker>

namespace tk {
namespace {
// Builds outlines in user space by passing drawing calls on to a QPainterPath in a PathData that
// each Path owns. The calls extend that one path from its current point, so their order shapes the
// result, while the queries and strokeOutline only read it. Constructors and assignments keep d_
// non-null, since the methods use it unchecked. The default line width is shared by the whole
// process, hence atomic.
std::atomic<double> gDefaultLineWidth{1.0};
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Path::Path() : d_(std::make_unique<detail::PathData>()) {}
Path::Path(const Path& o) : d_(std::make_unique<detail::PathData>(*o.d_)), lineWidth_(o.lineWidth_) {}
Path& Path::operator=(const Path& o) {
  if (this != &o) {
    *d_ = *o.d_;
    lineWidth_ = o.lineWidth_;
  }
  return *this;
}
// The source is left with the fresh empty PathData instead of a null pointer, so it can still be
// drawn into.
Path::Path(Path&& o) noexcept : d_(std::make_unique<detail::PathData>()), lineWidth_(o.lineWidth_) {
  std::swap(d_, o.d_);
}
// After the swap the source holds this path's former outline, which keeps both d_ pointers
// non-null.
Path& Path::operator=(Path&& o) noexcept {
  std::swap(d_, o.d_);
  lineWidth_ = o.lineWidth_;
  return *this;
}
Path::~Path() = default;

Path Path::rect(const Rect& r) {
  Path p;
  p.addRect(r);
  return p;
}
Path Path::oval(const Rect& r) {
  Path p;
  p.addOval(r);
  return p;
}

void Path::moveTo(Point p) { d_->path.moveTo(p.x, p.y); }
void Path::lineTo(Point p) {
  // Qt would start a line on an empty path from (0, 0), so the first point becomes the start
  // instead.
  if (d_->path.elementCount() == 0) d_->path.moveTo(p.x, p.y);
  else d_->path.lineTo(p.x, p.y);
}
void Path::curveTo(Point e, Point c1, Point c2) {
  // On an empty path the curve starts at its own first control point. Qt takes the end point last,
  // this method takes it first.
  if (d_->path.elementCount() == 0) d_->path.moveTo(c1.x, c1.y);
  d_->path.cubicTo(c1.x, c1.y, c2.x, c2.y, e.x, e.y);
}
void Path::close() { d_->path.closeSubpath(); }
void Path::addRect(const Rect& r) {
  // Counter-clockwise in a y-up space, starting at the bottom-left corner.
  d_->path.moveTo(r.minX(), r.minY());
  d_->path.lineTo(r.maxX(), r.minY());
  d_->path.lineTo(r.maxX(), r.maxY());
  d_->path.lineTo(r.minX(), r.maxY());
  d_->path.closeSubpath();
}
void Path::addOval(const Rect& r) {
  if (r.width() < 0 || r.height() < 0) return;
  Point c{r.midX(), r.midY()};
  double rx = r.width() / 2, ry = r.height() / 2;
  // Four quarter ellipses, counter-clockwise from the rightmost point.
  constexpr double k = 0.5522847498307936;
  auto& p = d_->path;
  // k places the control points: with rx = ry = 10 they lie about 5.52 from the end points of each
  // quarter, the same distance addArc's formula gives for a 90-degree step.
  p.moveTo(c.x + rx, c.y);
  p.cubicTo(c.x + rx, c.y + k * ry, c.x + k * rx, c.y + ry, c.x, c.y + ry);
  p.cubicTo(c.x - k * rx, c.y + ry, c.x - rx, c.y + k * ry, c.x - rx, c.y);
  p.cubicTo(c.x - rx, c.y - k * ry, c.x - k * rx, c.y - ry, c.x, c.y - ry);
  p.cubicTo(c.x + k * rx, c.y - ry, c.x + rx, c.y - k * ry, c.x + rx, c.y);
  p.closeSubpath();
}

void Path::addArc(Point c, double radius, double start, double end, bool clockwise) {
  if (!(radius >= 0) || !std::isfinite(start) || !std::isfinite(end)) return;
  double a0 = start * kPi / 180, a1 = end * kPi / 180;
  // Normalise the sweep into (0, 2 pi] in the asked direction; equal angles draw nothing.
  double sweep = a1 - a0;
  // Counter-clockwise from 350 to 10 degrees gives -340, which becomes 20; clockwise from 10 to
  // 350 gives 340, which becomes -20.
  if (!clockwise) {
    while (sweep < 0) sweep += 2 * kPi;
    while (sweep > 2 * kPi) sweep -= 2 * kPi;
  } else {
    while (sweep > 0) sweep -= 2 * kPi;
    while (sweep < -2 * kPi) sweep += 2 * kPi;
  }
  auto& p = d_->path;
  QPointF first(c.x + radius * std::cos(a0), c.y + radius * std::sin(a0));
  if (p.elementCount() == 0) p.moveTo(first);
  else p.lineTo(first);
  // One cubic covers at most a quarter turn, so 100 degrees takes two of 50. The 1e-9 keeps a
  // 90-degree sweep that rounding pushed slightly up from taking a second one.
  int segments = std::max(1, int(std::ceil(std::abs(sweep) / (kPi / 2) - 1e-9)));
  double step = sweep / segments;
  double k = 4.0 / 3.0 * std::tan(step / 4);
  double a = a0;
  for (int i = 0; i < segments; ++i) {
    double b = a + step;
    double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    p.cubicTo(c.x + radius * (ca - k * sa), c.y + radius * (sa + k * ca),
              c.x + radius * (cb + k * sb), c.y + radius * (sb - k * cb),
              c.x + radius * cb, c.y + radius * sb);
    a = b;
  }
}

void Path::append(const Path& o) { d_->path.addPath(o.d_->path); }
bool Path::isEmpty() const { return d_->path.elementCount() == 0; }
std::optional<Point> Path::currentPoint() const {
  if (d_->path.elementCount() == 0) return std::nullopt;
  QPointF q = d_->path.currentPosition();
  return Point{q.x(), q.y()};
}
Rect Path::bounds() const {
  QRectF r = d_->path.boundingRect();
  return {r.x(), r.y(), r.width(), r.height()};
}
bool Path::contains(Point pt, FillRule rule) const {
  QPainterPath q = d_->path;
  q.setFillRule(rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  return q.contains(QPointF(pt.x, pt.y));
}

void Path::setDefaultLineWidth(double w) {
  if (w >= 0 && std::isfinite(w)) gDefaultLineWidth = w;
}
double Path::defaultLineWidth() { return gDefaultLineWidth; }

Path Path::strokeOutline(double width) const {
  Path out;
  if (d_->path.isEmpty() || !(width > 0) || !std::isfinite(width)) return out;
  // The settings a context's stroke uses (ContextState::strokePen), so the fill of the
  // outline lands on the pixels the stroke does.
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::FlatCap);
  stroker.setJoinStyle(Qt::MiterJoin);
  stroker.setMiterLimit(10);
  out.d_->path = stroker.createStroke(d_->path);
  // Parts of the outline may overlap; winding fill keeps them solid where odd-even would leave
  // holes.
  out.d_->path.setFillRule(Qt::WindingFill);
  return out;
}

}  // namespace tk
