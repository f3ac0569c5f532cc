// Drawing contexts over QPainter: bitmap contexts over caller memory and wrapped painters.
#include <QPaintDevice>
#include <QPaintEngine>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <foundation/Sizes.h>

#include "gfx/GfxInternal.h"
#include "gfx/QtBridge.h"

namespace tk {
namespace detail {

// Gates direct byte access: wrapPainter() publishes a wrapped image's bits only for these two
// formats, and paint() hands bits to compose() only when this holds. Both are premultiplied with
// four bytes per pixel but differ in channel order, so the format has to travel with the pointer.
bool pixelFormatOk(QImage::Format f) {
  return f == QImage::Format_RGBA8888_Premultiplied || f == QImage::Format_ARGB32_Premultiplied;
}

// Tolerates the rounding noise left by multiplying transforms: 60.0000000001 counts as whole,
// 60.001 does not. NaN compares false, so a broken transform never takes a whole-pixel path.
bool isIntegral(double v) { return std::abs(v - std::round(v)) < 1e-9; }

namespace {
// Scales all four premultiplied channels of the layer by the mask, in place. The mask covers the
// whole device while the layer covers only a part, so `at` is the layer's device position. The
// layer must lie inside the mask, which layerRect() ensures by cutting to the device size.
void multiplyCoverage(QImage& layer, QPoint at, const QImage& coverage) {
  for (int y = 0; y < layer.height(); ++y) {
    uint8_t* p = layer.scanLine(y);
    const uint8_t* c = coverage.constScanLine(at.y() + y) + at.x();
    for (int x = 0; x < layer.width(); ++x, p += 4) {
      unsigned k = c[x];
      if (k == 255) continue;
      for (int i = 0; i < 4; ++i) {
        // Rounded division by 255 without dividing: for p = 200 and k = 128, t is 25728, t >> 8 is
        // 100, and 25828 >> 8 gives 100, the rounded value of 100.39.
        unsigned t = p[i] * k + 128;
        p[i] = uint8_t((t + (t >> 8)) >> 8);
      }
    }
  }
}

}  // namespace

// Setters on Context change only `g`; this copies the whole of it to the painter before a draw.
// The clip is kept in device coordinates, so the transform must be reset before the clip is set
// and the ctm installed only afterwards, or the clip would be transformed a second time.
void ContextState::applyPainterState() {
  QPainter& p = *painter;
  p.resetTransform();
  if (!g.clip) p.setClipping(false);
  else if (g.clipIsRect) p.setClipRect(g.clipRect);
  else p.setClipPath(*g.clip);
  p.setTransform(g.ctm);
  p.setRenderHint(QPainter::Antialiasing, g.antialias);
  p.setRenderHint(QPainter::SmoothPixmapTransform, g.interpolation != InterpolationQuality::None);
  p.setOpacity(std::clamp(g.alpha, 0.0, 1.0));
  p.setCompositionMode(qtHasMode(g.blend) ? qtMode(g.blend) : QPainter::CompositionMode_SourceOver);
  p.setBrush(Qt::NoBrush);
  p.setPen(Qt::NoPen);
}

// Whole-pixel device area that an intermediate layer must cover: the drawing's bounds cut to the
// device and to the clip's bounding box. An empty result means nothing can show, and paint() then
// stops early.
QRect ContextState::layerRect(const QRectF& deviceBounds) const {
  QRect r = deviceBounds.toAlignedRect().intersected(QRect(0, 0, width, height));
  if (g.clip) r = r.intersected(g.clip->boundingRect().toAlignedRect());
  return r;
}

// Central path for shapes and transformed images. `bounds` are in device space, while `draw` works
// in user space on a painter already set up with the ctm. Without a soft mask or a blend mode Qt
// lacks, it draws directly. Otherwise it draws into a transparent layer first, and the mask and
// blend are applied to that layer as a whole. `draw` must not assume which painter it receives.
void ContextState::paint(const QRectF& deviceBounds, const std::function<void(QPainter&)>& draw) {
  if (!valid) return;
  const bool custom = !qtHasMode(g.blend);
  const SoftMask* soft = g.softMask.get();
  if (!custom && !soft) {
    applyPainterState();
    draw(*painter);
    return;
  }
  QRect R = layerRect(deviceBounds);
  if (R.isEmpty()) return;
  QImage layer = newPixels(R.width(), R.height(), QImage::Format_RGBA8888_Premultiplied);
  if (layer.isNull()) return;
  layer.fill(Qt::transparent);
  {
    QPainter lp(&layer);
    if (g.clip) lp.setClipPath(g.clip->translated(-R.x(), -R.y()));
    // The layer's pixel (0, 0) is device pixel (R.x, R.y), so the shift comes after the ctm. With
    // R at (40, 10), device point (45, 12) lands on layer pixel (5, 2). The clip above is shifted
    // by the same amount.
    lp.setTransform(g.ctm * QTransform::fromTranslate(-R.x(), -R.y()));
    lp.setRenderHint(QPainter::Antialiasing, g.antialias);
    lp.setRenderHint(QPainter::SmoothPixmapTransform, g.interpolation != InterpolationQuality::None);
    lp.setOpacity(std::clamp(g.alpha, 0.0, 1.0));
    lp.setBrush(Qt::NoBrush);
    lp.setPen(Qt::NoPen);
    draw(lp);
  }
  // With reachable pixels, compose() does both the blending and the masking, so the coverage must
  // not be multiplied into the layer beforehand. Without them, the mask is applied to the layer
  // and a mode unknown to Qt is drawn as plain source-over.
  if (custom && bits && pixelFormatOk(format)) {
    compose(g.blend, layer.constBits(), layer.bytesPerLine(), R.width(), R.height(), bits, stride,
            format, R.x(), R.y(), soft ? &soft->coverage : nullptr);
    return;
  }
  if (soft) multiplyCoverage(layer, R.topLeft(), soft->coverage);
  QPainter& p = *painter;
  p.resetTransform();
  // Clip and alpha are already in the layer's pixels. Applying them again here would thin
  // antialiased clip edges and square the alpha: 0.5 would come out as 0.25.
  p.setClipping(false);
  p.setOpacity(1);
  p.setCompositionMode(custom ? QPainter::CompositionMode_SourceOver : qtMode(g.blend));
  p.drawImage(R.topLeft(), layer);
}

// A pattern takes precedence over the fill colour. Tile pixels are scaled to the requested cell
// size: a tile 10 pixels high in a cell 20 units high has sy = 2, so row 0 maps to y = 20 and the
// bottom edge to y = 0.
QBrush ContextState::fillBrush() const {
  if (g.pattern && !g.pattern->tile.isNull()) {
    QBrush b(g.pattern->tile);
    const double sx = g.pattern->tileSize.width / g.pattern->tile.width();
    const double sy = g.pattern->tileSize.height / g.pattern->tile.height();
    // Row 0 of the tile at the top of each cell of a y-up space.
    b.setTransform(QTransform(sx, 0, 0, -sy, 0, g.pattern->tileSize.height));
    return b;
  }
  return QBrush(toQColor(g.fill));
}

// The path's own width comes first, then the context's, then the Path default. The width is in
// user units, so the ctm scales it when the stroke is drawn.
QPen ContextState::strokePen(std::optional<double> pathWidth) const {
  double w = pathWidth ? *pathWidth : g.lineWidth ? *g.lineWidth : Path::defaultLineWidth();
  QPen pen(QBrush(toQColor(g.stroke)), w);
  pen.setCapStyle(g.cap == LineCap::Butt ? Qt::FlatCap : g.cap == LineCap::Round ? Qt::RoundCap
                                                                                : Qt::SquareCap);
  pen.setJoinStyle(g.join == LineJoin::Miter ? Qt::MiterJoin
                   : g.join == LineJoin::Round ? Qt::RoundJoin
                                               : Qt::BevelJoin);
  pen.setMiterLimit(10);
  return pen;
}

}  // namespace detail

namespace {

// Not owned. CurrentContextScope sets and restores it, and a context being destroyed clears it if
// it is still the current one.
Context* gCurrent = nullptr;

QPainterPath toQPath(const Path& p, FillRule rule) {
  QPainterPath q = p.data()->path;
  q.setFillRule(rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  return q;
}

QRectF strokeBounds(const detail::ContextState& s, const QRectF& userBounds, double width) {
  QRectF dev = s.g.ctm.mapRect(userBounds);
  // Worst-case scale of the line width, plus a pixel for antialiasing and miters.
  double k = std::sqrt(std::abs(s.g.ctm.determinant()));
  double pad = width * std::max(1.0, k) * 5 + 2;
  return dev.adjusted(-pad, -pad, pad, pad);
}

}  // namespace

Context::Context(std::unique_ptr<detail::ContextState> s) : s_(std::move(s)) {}
Context::~Context() {
  if (gCurrent == this) gCurrent = nullptr;
}

// Pushes a full copy of the graphics state, clip and soft mask included. Nothing reaches the
// painter here, because each draw applies the state afresh.
void Context::saveGState() { s_->stack.push_back(s_->g); }
// An unmatched restore is ignored, so the state stays as it is.
void Context::restoreGState() {
  if (s_->stack.empty()) return;
  s_->g = std::move(s_->stack.back());
  s_->stack.pop_back();
}

// Qt maps points as row vectors, so the new step goes on the left and acts before the existing
// ctm, in current user space. In a fresh bitmap context 100 pixels high, translate(10, 20) sends
// user (0, 0) to device (10, 80). scale(), rotate() and concat() follow the same order.
void Context::translate(double tx, double ty) { s_->g.ctm = QTransform::fromTranslate(tx, ty) * s_->g.ctm; }
void Context::scale(double sx, double sy) { s_->g.ctm = QTransform::fromScale(sx, sy) * s_->g.ctm; }
void Context::rotate(double degrees) {
  QTransform r;
  r.rotate(degrees);  // counter-clockwise in a y-up space
  s_->g.ctm = r * s_->g.ctm;
}
void Context::concat(double a, double b, double c, double d, double tx, double ty) {
  s_->g.ctm = QTransform(a, b, c, d, tx, ty) * s_->g.ctm;
}
Point Context::userToDevice(Point p) const {
  QPointF q = s_->g.ctm.map(QPointF(p.x, p.y));
  return {q.x(), q.y()};
}
// A ctm that cannot be inverted, such as one scaled to zero, yields a default Point instead of an
// error.
Point Context::deviceToUser(Point p) const {
  bool ok = false;
  QTransform inv = s_->g.ctm.inverted(&ok);
  if (!ok) return {};
  QPointF q = inv.map(QPointF(p.x, p.y));
  return {q.x(), q.y()};
}

// Clips only ever shrink, and they are held in device space, so later ctm changes do not move
// them. While the ctm merely scales and translates and the clip so far is a rectangle, the result
// stays a rectangle, which the cheaper paths here and in drawMaskedDirect() rely on. Otherwise
// clipToPath() does the work.
void Context::clipToRect(const Rect& r) {
  auto& g = s_->g;
  QRectF rr(r.x(), r.y(), r.width(), r.height());
  const bool axis = g.ctm.type() <= QTransform::TxScale;
  if (axis && (!g.clip || g.clipIsRect)) {
    QRectF dev = g.ctm.mapRect(rr.normalized());
    QRectF now = g.clip ? g.clipRect.intersected(dev) : dev;
    // Disjoint rectangles, say x 0 to 10 and x 20 to 30, leave an empty clip that is still stored
    // as a clip. It must not turn into "no clip", which would let everything through.
    if (now.isEmpty()) now = QRectF();
    g.clipRect = now;
    g.clipIsRect = true;
    QPainterPath p;
    p.addRect(now);
    g.clip = p;
    return;
  }
  clipToPath(Path::rect(r));
}

// Once this has run, clipIsRect stays false until the state is restored, so later clipToRect()
// calls intersect paths too.
void Context::clipToPath(const Path& path, FillRule rule) {
  auto& g = s_->g;
  QPainterPath dev = g.ctm.map(toQPath(path, rule));
  g.clip = g.clip ? g.clip->intersected(dev) : dev;
  g.clipIsRect = false;
}

// Renders the mask through the ctm into a coverage plane as large as the device, multiplies it
// with any earlier mask, and then clips to the rectangle. The full device size lets paint() index
// coverage by device position. Pixels the mask does not reach stay at 0 and so hide drawing.
void Context::clipToMask(const Rect& r, const Image& mask) {
  auto& s = *s_;
  if (!s.valid || mask.isNull() || s.width <= 0 || s.height <= 0) return;
  // The mask's own coverage as the alpha of an image that can be painted into Alpha8.
  QImage src(mask.width(), mask.height(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < mask.height(); ++y) {
    const uint8_t* m = mask.bytes() + y * mask.bytesPerRow();
    auto* d = reinterpret_cast<QRgb*>(src.scanLine(y));
    for (int x = 0; x < mask.width(); ++x) {
      // In a mask image a sample of 0 paints fully and 255 blocks, so it is inverted: a sample of
      // 55 gives coverage 200. An ordinary image contributes its alpha byte instead.
      unsigned a = mask.isMask() ? 255u - m[x] : m[4 * x + 3];
      d[x] = qRgba(0, 0, 0, int(a));
    }
  }
  QImage cov(s.width, s.height, QImage::Format_Alpha8);
  if (cov.isNull()) return;
  cov.fill(0);
  {
    QPainter p(&cov);
    p.setRenderHint(QPainter::SmoothPixmapTransform, mask.interpolates());
    p.setTransform(QTransform(r.width() / mask.width(), 0, 0, -r.height() / mask.height(), r.x(),
                              r.y() + r.height()) *
                   s.g.ctm);
    p.drawImage(QPointF(0, 0), src);
  }
  if (s.g.softMask) {
    const QImage& old = s.g.softMask->coverage;
    for (int y = 0; y < s.height; ++y) {
      uint8_t* c = cov.scanLine(y);
      const uint8_t* o = old.constScanLine(y);
      for (int x = 0; x < s.width; ++x) {
        unsigned t = c[x] * o[x] + 128;
        c[x] = uint8_t((t + (t >> 8)) >> 8);
      }
    }
  }
  // A new object replaces the old one instead of changing it, because states on the save stack may
  // share the earlier mask and need it intact after restoreGState().
  auto sm = std::make_shared<detail::SoftMask>();
  sm->coverage = std::move(cov);
  s.g.softMask = std::move(sm);
  clipToRect(r);
}

// The clip, or the whole device when none is set, as a box in user space. Under a rotated ctm the
// box is larger than the clip itself. A ctm without an inverse gives an empty Rect.
Rect Context::clipBoundingBox() const {
  const auto& g = s_->g;
  QRectF dev = g.clip ? g.clip->boundingRect() : QRectF(0, 0, s_->width, s_->height);
  bool ok = false;
  QTransform inv = g.ctm.inverted(&ok);
  if (!ok) return {};
  return bridge::fromQt(inv.mapRect(dev));
}

// The pattern has to go, since fillBrush() would otherwise keep preferring it to the new colour.
void Context::setFillColor(Color c) {
  s_->g.fill = c;
  s_->g.pattern.reset();
}
void Context::setStrokeColor(Color c) { s_->g.stroke = c; }
void Context::setColor(Color c) {
  setFillColor(c);
  setStrokeColor(c);
}
Color Context::fillColor() const { return s_->g.fill; }
Color Context::strokeColor() const { return s_->g.stroke; }

// An unusable tile or size drops back to the fill colour. Writing the tests as !(x > 0) rejects
// NaN as well as zero and negative sizes. The tile is matched to the context's colour space once,
// here, not at each fill.
void Context::setFillPattern(const Image& tile, Size tileSize) {
  if (tile.isNull() || tile.isMask() || !(tileSize.width > 0) || !(tileSize.height > 0)) {
    s_->g.pattern.reset();
    return;
  }
  s_->g.pattern = detail::Pattern{tile.data()->matchedTo(s_->space), tileSize};
}

// Negative, infinite and NaN widths are ignored and the previous width stays. Zero is accepted and
// gives Qt's cosmetic pen, one device pixel wide whatever the ctm.
void Context::setLineWidth(double w) {
  if (w >= 0 && std::isfinite(w)) s_->g.lineWidth = w;
}
void Context::setLineCap(LineCap c) { s_->g.cap = c; }
void Context::setLineJoin(LineJoin j) { s_->g.join = j; }
void Context::setAlpha(double a) { s_->g.alpha = std::clamp(a, 0.0, 1.0); }
void Context::setBlendMode(BlendMode m) { s_->g.blend = m; }
BlendMode Context::blendMode() const { return s_->g.blend; }
void Context::setInterpolationQuality(InterpolationQuality q) { s_->g.interpolation = q; }
void Context::setShouldAntialias(bool on) { s_->g.antialias = on; }

void Context::fillRect(const Rect& r) {
  QRectF q = bridge::toQt(r).normalized();
  QBrush brush = s_->fillBrush();
  // The extra pixel on each side keeps antialiased edges inside the layer when paint() needs one.
  s_->paint(s_->g.ctm.mapRect(q).adjusted(-1, -1, 1, 1), [&](QPainter& p) { p.fillRect(q, brush); });
}

void Context::strokeRect(const Rect& r) { strokePath(Path::rect(r)); }

// Draws the frame inside the rectangle with the fill brush, unlike strokeRect(), which straddles
// the edge with the stroke colour. The odd-even rule leaves the inner rectangle open. The width is
// capped at half the shorter side: for a 10 by 6 rectangle and width 4, w is 3, the inner height
// is 0 and the whole rectangle is filled.
void Context::frameRect(const Rect& r, double width) {
  if (r.isEmpty() || !(width > 0)) return;
  double w = std::min({width, r.width() / 2, r.height() / 2});
  QPainterPath p;
  p.setFillRule(Qt::OddEvenFill);
  p.addRect(bridge::toQt(r));
  p.addRect(bridge::toQt(r.insetBy(w, w)));
  QBrush brush = s_->fillBrush();
  s_->paint(s_->g.ctm.mapRect(bridge::toQt(r)).adjusted(-1, -1, 1, 1), [&](QPainter& qp) {
    qp.setBrush(brush);
    qp.drawPath(p);
  });
}

// Switches to Clear and sets the soft mask aside for one draw, then puts both back. The clip still
// limits what is erased. The black is arbitrary, as Clear ignores the source colour.
void Context::clearRect(const Rect& r) {
  BlendMode saved = s_->g.blend;
  auto savedMask = s_->g.softMask;
  s_->g.blend = BlendMode::Clear;
  s_->g.softMask.reset();
  QRectF q = bridge::toQt(r).normalized();
  s_->paint(s_->g.ctm.mapRect(q).adjusted(-1, -1, 1, 1), [&](QPainter& p) { p.fillRect(q, Qt::black); });
  s_->g.blend = saved;
  s_->g.softMask = std::move(savedMask);
}

void Context::fillOval(const Rect& r) { fillPath(Path::oval(r)); }
void Context::strokeOval(const Rect& r) { strokePath(Path::oval(r)); }

void Context::fillPath(const Path& path, FillRule rule) {
  if (path.isEmpty()) return;
  QPainterPath q = toQPath(path, rule);
  QBrush brush = s_->fillBrush();
  s_->paint(s_->g.ctm.mapRect(q.boundingRect()).adjusted(-1, -1, 1, 1), [&](QPainter& p) {
    p.setBrush(brush);
    p.drawPath(q);
  });
}

void Context::strokePath(const Path& path) {
  if (path.isEmpty()) return;
  QPainterPath q = toQPath(path, FillRule::Winding);
  QPen pen = s_->strokePen(path.lineWidth());
  s_->paint(strokeBounds(*s_, q.boundingRect(), pen.widthF()), [&](QPainter& p) {
    p.setPen(pen);
    p.drawPath(q);
  });
}

namespace {

// A mask drawn as an image: the fill colour through the mask.
QImage maskSource(const Image& mask, const Color& fill) {
  QImage src(mask.width(), mask.height(), QImage::Format_RGBA8888_Premultiplied);
  const double a = std::clamp(fill.alpha, 0.0, 1.0);
  const double rgb[3] = {std::clamp(fill.red, 0.0, 1.0) * a, std::clamp(fill.green, 0.0, 1.0) * a,
                         std::clamp(fill.blue, 0.0, 1.0) * a};
  for (int y = 0; y < mask.height(); ++y) {
    const uint8_t* m = mask.bytes() + y * mask.bytesPerRow();
    uint8_t* d = src.scanLine(y);
    for (int x = 0; x < mask.width(); ++x, d += 4) {
      // k is the inverted mask sample, and the colour is already premultiplied. With red 1 and
      // alpha 0.5, a sample of 0 gives 128 for both red and alpha, and a sample of 55 gives k =
      // 200 and 100 for both.
      double k = (255 - m[x]) / 255.0 * 255.0;
      d[0] = uint8_t(rgb[0] * k + 0.5);
      d[1] = uint8_t(rgb[1] * k + 0.5);
      d[2] = uint8_t(rgb[2] * k + 0.5);
      d[3] = uint8_t(a * k + 0.5);
    }
  }
  return src;
}

// Product of two 8-bit values divided by 255 and rounded. 255 * 255 gives 255, where a plain shift
// by 8 would give 254, so opaque stays opaque.
inline uint8_t mul8(unsigned a, unsigned b) {
  unsigned t = a * b + 128;
  return uint8_t((t + (t >> 8)) >> 8);
}

// A masked image drawn plainly at its own size into a bitmap: the mask is applied while
// composing, so the masked pixels are never made. False when the case is not that simple.
bool drawMaskedDirect(detail::ContextState& s, const Rect& r, const detail::ImageData& d, bool upright) {
  const auto& g = s.g;
  if (g.blend != BlendMode::Normal || g.softMask || g.alpha < 1 || !s.bits ||
      s.format != QImage::Format_RGBA8888_Premultiplied || !(d.lazyBase->space == s.space))
    return false;
  if (upright && g.ctm.determinant() > 0) return false;
  const QTransform m = QTransform(r.width() / d.width, 0, 0, -r.height() / d.height, r.x(), r.y() + r.height()) * g.ctm;
  // Only a whole-pixel shift qualifies. In a context 100 high, a 20 by 10 image drawn at (5, 30)
  // in its own size has its top at user y 40, so ox is 5 and oy is 60, with image row 0 on device
  // row 60.
  if (m.type() > QTransform::TxTranslate || !detail::isIntegral(m.dx()) || !detail::isIntegral(m.dy())) return false;
  const int ox = int(std::lround(m.dx())), oy = int(std::lround(m.dy()));
  QRect target = QRect(ox, oy, d.width, d.height).intersected(QRect(0, 0, s.width, s.height));
  if (g.clip) {
    const QRectF c = g.clipRect;
    if (!g.clipIsRect || !detail::isIntegral(c.left()) || !detail::isIntegral(c.top()) ||
        !detail::isIntegral(c.right()) || !detail::isIntegral(c.bottom()))
      return false;
    target = target.intersected(c.toRect());
  }
  // True means handled: nothing is visible, and the caller must not go on to the slower path,
  // which would build the masked pixels for nothing.
  if (target.isEmpty()) return true;
  const QImage& base = d.lazyBase->pixels();
  const QImage& mask = d.lazyMask->pixels();
  detail::forRowBands(target.height(), target.width(), [&](int r0, int r1) {
  for (int y = target.top() + r0; y < target.top() + r1; ++y) {
    // `target` has been cut to both the image and the device, so these offsets stay inside both
    // buffers. Each band writes only its own rows.
    const uint8_t* sp = base.constScanLine(y - oy) + size_t(target.left() - ox) * 4;
    const uint8_t* mp = mask.constScanLine(y - oy) + (target.left() - ox);
    uint8_t* dp = s.bits + qsizetype(y) * s.stride + qsizetype(target.left()) * 4;
    for (int x = 0, n = target.width(); x < n; ++x, sp += 4, dp += 4) {
      const unsigned k = 255u - mp[x];
      if (k == 0 || sp[3] == 0) continue;
      if (k == 255 && sp[3] == 255) {
        std::memcpy(dp, sp, 4);
        continue;
      }
      // Source-over on premultiplied values, with the mask folded into the source. For an opaque
      // source of 200 with k = 128 over an opaque 50, sa is 128 and inv is 127, so the channel
      // becomes 100 + 25 = 125 and alpha 128 + 127 = 255.
      const unsigned sa = mul8(sp[3], k), inv = 255u - sa;
      dp[0] = uint8_t(mul8(sp[0], k) + mul8(dp[0], inv));
      dp[1] = uint8_t(mul8(sp[1], k) + mul8(dp[1], inv));
      dp[2] = uint8_t(mul8(sp[2], k) + mul8(dp[2], inv));
      dp[3] = uint8_t(sa + mul8(dp[3], inv));
    }
  }
  });
  return true;
}

// Tries the cheapest route first: direct masked copy, unscaled blit, axis-aligned scaling, and
// last the general path through paint(). The two blits bypass paint(), so they are open only when
// there is no soft mask and Qt has the blend mode.
void drawImageWith(detail::ContextState& s, const Rect& r, const Image& image, bool upright) {
  if (image.isNull() || r.isEmpty() || !s.valid) return;
  const auto* data = image.data();
  if (data->isLazy() && !data->isMaterialised() && drawMaskedDirect(s, r, *data, upright)) return;
  QImage src = image.isMask() ? maskSource(image, s.g.fill) : image.data()->matchedTo(s.space);
  const double iw = src.width(), ih = src.height();
  // Image pixels to user space: row 0 at the rect's top in a y-up space.
  bool yUp = true;
  // A negative determinant means y runs up. Upright drawing follows the ctm's direction so that
  // row 0 ends at the visual top in flipped spaces too; plain drawing puts row 0 at the
  // rectangle's largest y in either case.
  if (upright) yUp = s.g.ctm.determinant() < 0;
  QTransform local = yUp ? QTransform(r.width() / iw, 0, 0, -r.height() / ih, r.x(), r.y() + r.height())
                         : QTransform(r.width() / iw, 0, 0, r.height() / ih, r.x(), r.y());
  const QTransform m = local * s.g.ctm;
  const bool smooth = image.interpolates() && s.g.interpolation != InterpolationQuality::None;
  const bool plain = detail::qtHasMode(s.g.blend) && !s.g.softMask;
  // Same-size pictures into bitmap contexts: one blit, no transform in the painter.
  if (plain && m.type() <= QTransform::TxTranslate && detail::isIntegral(m.dx()) && detail::isIntegral(m.dy())) {
    s.applyPainterState();
    // The position is already in device pixels, so the ctm must go. The clip just set by
    // applyPainterState() survives the reset.
    s.painter->resetTransform();
    s.painter->drawImage(QPoint(int(std::lround(m.dx())), int(std::lround(m.dy()))), src);
    return;
  }
  if (plain && m.type() <= QTransform::TxScale) {
    // Axis-aligned: a mirrored copy stands in for a negative scale, so that Qt's scaling
    // blits (exact at 1:1) run instead of its general transformed sampling.
    const QImage& use = m.m11() < 0 || m.m22() < 0 ? src.mirrored(m.m11() < 0, m.m22() < 0) : src;
    const QRectF dev = m.mapRect(QRectF(0, 0, iw, ih));
    s.applyPainterState();
    s.painter->resetTransform();
    s.painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    if (detail::isIntegral(dev.x()) && detail::isIntegral(dev.y()) && std::abs(dev.width() - iw) < 1e-9 &&
        std::abs(dev.height() - ih) < 1e-9)
      s.painter->drawImage(QPoint(int(std::lround(dev.x())), int(std::lround(dev.y()))), use);
    else
      s.painter->drawImage(dev, use);
    return;
  }
  s.paint(m.mapRect(QRectF(0, 0, iw, ih)).adjusted(-1, -1, 1, 1), [&](QPainter& p) {
    // Combines with the transform already present instead of replacing it, because paint() may
    // have added the layer's shift to it.
    p.setTransform(local, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    p.drawImage(QPointF(0, 0), src);
  });
}

}  // namespace

void Context::drawImage(const Rect& r, const Image& image) { drawImageWith(*s_, r, image, false); }
void Context::drawImageUpright(const Rect& r, const Image& image) { drawImageWith(*s_, r, image, true); }

// Moving the origin to the tile's corner anchors the pattern there, and the fill then covers the
// whole clip. The box must be taken after the translate, since it is expressed in user space. The
// saved state brings back the old pattern and ctm.
void Context::drawTiledImage(const Rect& tile, const Image& image) {
  if (image.isNull() || tile.isEmpty() || image.isMask()) return;
  saveGState();
  translate(tile.x(), tile.y());
  setFillPattern(image, tile.size);
  Rect all = clipBoundingBox();
  fillRect(all);
  restoreGState();
}

int Context::deviceWidth() const { return s_->width; }
int Context::deviceHeight() const { return s_->height; }
ColorSpace Context::colorSpace() const { return s_->space; }
bool Context::isDrawingToScreen() const { return s_->screen; }
// Derived from the current ctm, so a scale(1, -1) changes the answer.
bool Context::isFlipped() const { return s_->g.ctm.determinant() > 0; }

// ---------------------------------------------------------------------------------------

namespace {

// Returns a state in every case; `valid` becomes true only at the end, and callers must test it.
// Rows must hold w * 4 bytes and the total must fit an int. Given memory is wrapped, not copied,
// so it has to outlive the context. With null, the state owns its pixels and takes the row length
// from the QImage, replacing the one passed in.
std::unique_ptr<detail::ContextState> bitmapState(void* pixels, int w, int h, size_t bpr,
                                                  const ColorSpace& space,
                                                  QImage::Format format = QImage::Format_RGBA8888_Premultiplied) {
  auto s = std::make_unique<detail::ContextState>();
  s->space = space.isNull() || !space.canBackRGBA() ? ColorSpace() : space;
  if (w <= 0 || h <= 0 || w > (1 << 16) || h > (1 << 16) || bpr < size_t(w) * 4 ||
      bpr > size_t(std::numeric_limits<int>::max()) / size_t(h))
    return s;
  uchar* mem = static_cast<uchar*>(pixels);
  if (!mem) {
    // Our own pixels, recycled when large, cleared as a new context's are.
    s->target = detail::newPixels(w, h, format);
    if (s->target.isNull()) return s;
    s->target.fill(0);
    mem = s->target.bits();
    bpr = size_t(s->target.bytesPerLine());
  } else {
    s->target = QImage(mem, w, h, qsizetype(bpr), format);
  }
  if (s->target.isNull()) return s;
  s->bits = mem;
  s->stride = qsizetype(bpr);
  s->format = format;
  s->width = w;
  s->height = h;
  s->ownedPainter = std::make_unique<QPainter>();
  if (!s->ownedPainter->begin(&s->target)) return s;
  s->painter = s->ownedPainter.get();
  s->g.ctm = QTransform(1, 0, 0, -1, 0, h);  // y-up, origin at the bottom row
  s->valid = true;
  return s;
}

}  // namespace

BitmapContext::BitmapContext(void* pixels, int width, int height, size_t bytesPerRow,
                             const ColorSpace& space)
    : Context(bitmapState(pixels, width, height, bytesPerRow, space)) {}
BitmapContext::BitmapContext(int width, int height, const ColorSpace& space)
    : Context(bitmapState(nullptr, width, height, size_t(std::max(width, 0)) * 4, space)) {}
BitmapContext::~BitmapContext() {
  // Qt requires a painter to finish before its image is destroyed, and the state holding both goes
  // away only after this body.
  if (s_->ownedPainter && s_->ownedPainter->isActive()) s_->ownedPainter->end();
}

bool BitmapContext::isValid() const { return s_->valid; }
uint8_t* BitmapContext::pixels() const { return s_->bits; }
int BitmapContext::width() const { return s_->width; }
int BitmapContext::height() const { return s_->height; }
size_t BitmapContext::bytesPerRow() const { return size_t(s_->stride); }

Image BitmapContext::makeImage() const {
  if (!s_->valid) return Image();
  return Image::fromRGBA(s_->bits, s_->width, s_->height, size_t(s_->stride),
                         AlphaInfo::PremultipliedLast, s_->space, true);
}

// Qt blends solid fills into its native premultiplied ARGB directly, and into R G B A by
// converting each run of pixels back and forth, which it hands out to its thread pool: for
// many small shapes the hand-off costs more than the drawing. The blend is the same either way.
ScratchContext::ScratchContext(int width, int height, const ColorSpace& space)
    : Context(bitmapState(nullptr, width, height, size_t(std::max(width, 0)) * 4, space,
                          QImage::Format_ARGB32_Premultiplied)) {}
ScratchContext::~ScratchContext() {
  if (s_->ownedPainter && s_->ownedPainter->isActive()) s_->ownedPainter->end();
}

bool ScratchContext::isValid() const { return s_->valid; }

Image ScratchContext::makeImage() const {
  if (!s_->valid) return Image();
  // R G B A as images are, swizzled here: Qt's own conversion would go to its thread pool too.
  const int w = s_->width, h = s_->height;
  std::vector<uint8_t> rgba(fdn::sizeOf(w, h, 4).saturated());
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(s_->target.constScanLine(y));
    uint8_t* d = rgba.data() + size_t(y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x, d += 4) {
      // Each pixel is a native word with alpha in the top byte, so shifts work on either byte
      // order: 0x80402010 becomes the bytes 40 20 10 80. The values stay premultiplied.
      const uint32_t p = src[x];
      d[0] = uint8_t(p >> 16), d[1] = uint8_t(p >> 8), d[2] = uint8_t(p), d[3] = uint8_t(p >> 24);
    }
  }
  return Image::fromRGBA(rgba.data(), w, h, size_t(w) * 4, AlphaInfo::PremultipliedLast, s_->space, true);
}

Context* currentContext() { return gCurrent; }
// Scopes nest: each remembers the context it displaced. The context must outlive the scope,
// because the destructor restores its graphics state.
CurrentContextScope::CurrentContextScope(Context& c) : previous_(gCurrent), context_(&c) {
  gCurrent = &c;
  c.saveGState();
}
CurrentContextScope::~CurrentContextScope() {
  context_->restoreGState();
  gCurrent = previous_;
}

// ---------------------------------------------------------------------------------------

namespace bridge {

namespace {
class PainterContext : public Context {
 public:
  explicit PainterContext(std::unique_ptr<detail::ContextState> s) : Context(std::move(s)) {}
  ~PainterContext() override {
    // Undoes the save() made in wrapPainter(), giving the caller's painter back with its own
    // settings. The painter must outlive this context; one that has already ended is left alone.
    if (s_->painter && s_->painter->isActive()) s_->painter->restore();
  }
};
}  // namespace

// Starts from the painter's present transform and clip, so wrapped drawing stays within what the
// caller set up. An inactive painter yields a context that is not valid. The caller keeps
// ownership of the painter.
std::unique_ptr<Context> wrapPainter(QPainter& painter, const WrapOptions& o) {
  auto s = std::make_unique<detail::ContextState>();
  s->painter = &painter;
  s->space = o.space.isNull() || !o.space.canBackRGBA() ? ColorSpace() : o.space;
  s->screen = o.drawingToScreen;
  s->flipped = o.flipped;
  if (painter.isActive()) {
    painter.save();
    QPaintDevice* dev = painter.device();
    s->width = dev ? dev->width() : 0;
    s->height = dev ? dev->height() : 0;
    if (dev && dev->devType() == QInternal::Image &&
        painter.paintEngine()->type() == QPaintEngine::Raster) {
      auto* img = static_cast<QImage*>(dev);
      if (detail::pixelFormatOk(img->format())) {
        // constBits() avoids the detach that bits() could cause, which would leave this pointer
        // and the painter on different pixels. On other devices paint() has no pixels for
        // compose() to work on.
        s->bits = const_cast<uchar*>(img->constBits());
        s->stride = img->bytesPerLine();
        s->format = img->format();
      }
    }
    QTransform base = painter.worldTransform();
    if (painter.hasClipping()) {
      // clipPath() is in the painter's logical coordinates, whereas the state keeps clips in
      // device space.
      s->g.clip = base.map(painter.clipPath());
      s->g.clipIsRect = false;
    }
    // Unless the caller's space is already flipped, y is turned upward within o.height: with a
    // height of 50, user y = 50 maps to the caller's y = 0.
    s->g.ctm = o.flipped ? base : QTransform(1, 0, 0, -1, 0, o.height) * base;
    s->valid = true;
  }
  return std::make_unique<PainterContext>(std::move(s));
}

QImage toQImage(const Image& image) { return image.isNull() ? QImage() : image.data()->pixels(); }

Image fromQImage(const QImage& image, const ColorSpace& space) {
  if (image.isNull()) return Image();
  QImage c = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  return Image::fromRGBA(c.constBits(), c.width(), c.height(), size_t(c.bytesPerLine()),
                         AlphaInfo::PremultipliedLast, space, true);
}

// The painter's clip and transform are those of the last draw, not necessarily the context's
// current state, since setters do not touch it.
QPainter* painterOf(Context& c) { return c.state()->painter; }

}  // namespace bridge
}  // namespace tk
