// Private bridge between the toolkit's drawing types and Qt, for the toolkit's own
// sources (views, printing, drag images, pasteboard). Never installed.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

#include <memory>

#include "toolkit/Graphics.h"

namespace tk::bridge {

struct WrapOptions {
  // Height of the drawing area in the painter's current units; a y-up context puts its
  // origin at the bottom of that area. Ignored when `flipped`.
  double height = 0;
  bool flipped = false;        // y-down user space (a flipped view)
  bool drawingToScreen = true; // false for printers and PDFs
  ColorSpace space = ColorSpace();
};

// A tk::Context that draws through `painter` (a widget's paint event, a printer page, a
// PDF writer, an image). The painter's transform and clip at this moment become the base
// of the context's user space; the painter must outlive the context. Blend modes Qt
// lacks and soft clips need pixel access, which only image painters give: elsewhere those
// draws fall back to plain source-over.
std::unique_ptr<Context> wrapPainter(QPainter& painter, const WrapOptions& options);

// The image's pixels as a QImage (Format_RGBA8888_Premultiplied, or Grayscale8 for a
// mask), sharing the image's immutable pixels.
QImage toQImage(const Image& image);
// A copy of any QImage, converted to premultiplied RGBA.
Image fromQImage(const QImage& image, const ColorSpace& space = ColorSpace());

// The painter a context draws through (the text layer draws glyphs with it).
QPainter* painterOf(Context& c);

inline QColor toQColor(const Color& c) {
  QColor q;
  q.setRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
  return q;
}
inline Color fromQColor(const QColor& q) { return {q.redF(), q.greenF(), q.blueF(), q.alphaF()}; }
inline QRectF toQt(const Rect& r) { return {r.x(), r.y(), r.width(), r.height()}; }
inline Rect fromQt(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
inline QPointF toQt(Point p) { return {p.x, p.y}; }
inline Point fromQt(QPointF p) { return {p.x(), p.y()}; }

}  // namespace tk::bridge
