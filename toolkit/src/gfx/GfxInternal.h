// Internals of the drawing layer shared by its sources (not installed).
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <lcms2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "toolkit/Graphics.h"

namespace tk::detail {

struct ColorSpaceData {
  bool device = false;
  bool rgb = false;
  std::vector<uint8_t> icc;
  cmsHPROFILE profile = nullptr;
  std::string description;
  ~ColorSpaceData() {
    if (profile) cmsCloseProfile(profile);
  }
};

// Converts premultiplied RGBA rows from one space to another (perceptual intent). Returns
// false when no transform can be built; the pixels are then left as they are.
bool convertPixels(const ColorSpace& from, const ColorSpace& to, const uint8_t* src,
                   size_t srcStride, uint8_t* dst, size_t dstStride, int width, int height);

struct ImageData {
  int width = 0, height = 0;
  ColorSpace space;
  bool interpolate = true;
  bool mask = false;

  // An image masked by an 8-bit mask of its size is combined on first use of its pixels;
  // drawn plainly at its own size it is composed straight from the two (no copy at all).
  std::shared_ptr<const ImageData> lazyBase, lazyMask;
  bool isLazy() const { return lazyBase != nullptr; }
  bool isMaterialised() const { return ready.load(std::memory_order_acquire); }

  // Format_RGBA8888_Premultiplied, or Format_Grayscale8 for a mask. Shares memory with a
  // caller only while lent (LentPixels), until taken back.
  const QImage& pixels() const;
  bool lent = false;
  // The lent pixels replaced by a copy of them, or by none (no size) when no memory is had or
  // `copy` is false. On the thread that draws: nothing may be reading the pixels meanwhile.
  void ownPixels(bool copy = true);
  void setPixels(QImage img) {
    width = img.width();
    height = img.height();
    image = std::move(img);
    ready = true;
  }

  // The last colour-matched copy, so that a picture drawn again into the same space is
  // converted once.
  mutable std::mutex cacheMutex;
  mutable std::optional<ColorSpace> cachedSpace;
  mutable QImage cached;
  QImage matchedTo(const ColorSpace& target) const;

 private:
  mutable QImage image;
  mutable std::atomic<bool> ready{false};
  mutable std::mutex materialiseMutex;
};

// A new image whose memory is recycled: large pixel buffers released by earlier images
// are reused, so a picture drawn over and over does not page fresh memory in each time.
// Contents are undefined.
QImage newPixels(int width, int height, QImage::Format format);
// Zeroed pixel memory of one paint, mapped for it and given back to the system when it goes
// (not recycled: a window's views then hold no bitmap between paints). Null when the size is
// refused or no memory is to be had.
class PaintPixels {
 public:
  explicit PaintPixels(size_t bytes);
  ~PaintPixels();
  PaintPixels(const PaintPixels&) = delete;
  PaintPixels& operator=(const PaintPixels&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  size_t bytes_ = 0;
};

// Gives the recycled buffers no image holds back to the system (a window closing: what its
// views drew with is not asked for again soon).
void releaseSparePixels();

// Runs fn(firstRow, endRow) over [0, rows) in bands on a few threads when the work is
// large enough to pay for them.
void forRowBands(int rows, int rowPixels, const std::function<void(int, int)>& fn);

struct PathData {
  QPainterPath path;  // in user space
};

struct SoftMask {
  QImage coverage;  // Format_Alpha8, surface-sized: 255 lets drawing through
};

struct Pattern {
  QImage tile;  // premultiplied RGBA, already in the context's space
  Size tileSize;
};

struct GState {
  QTransform ctm;                    // user space -> surface
  std::optional<QPainterPath> clip;  // in surface coordinates
  bool clipIsRect = false;           // clip is clipRect exactly
  QRectF clipRect;
  std::shared_ptr<const SoftMask> softMask;
  Color fill{0, 0, 0, 1};
  Color stroke{0, 0, 0, 1};
  std::optional<Pattern> pattern;
  std::optional<double> lineWidth;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  double alpha = 1;
  BlendMode blend = BlendMode::Normal;
  InterpolationQuality interpolation = InterpolationQuality::Default;
  bool antialias = true;
};

// Surface coordinates are the painter's own with an identity world transform: pixels of
// a bitmap context, widget or page coordinates of a wrapped painter.
struct ContextState {
  QPainter* painter = nullptr;
  std::unique_ptr<QPainter> ownedPainter;
  // Pixel access for blend modes Qt lacks and soft clips; null when the surface is not an
  // image in memory (a printer, a PDF, a widget).
  uchar* bits = nullptr;
  qsizetype stride = 0;
  QImage::Format format = QImage::Format_Invalid;
  int width = 0, height = 0;
  ColorSpace space;
  bool screen = true;
  bool flipped = false;
  bool valid = false;

  // Bitmap context storage: over the caller's memory, or its own.
  QImage target;

  GState g;
  std::vector<GState> stack;
  bool painterDirty = true;

  // Runs `draw` with the painter set to the user-space transform, under the current clip,
  // blend mode, alpha and soft clip. `deviceBounds` bounds what it touches (surface
  // coordinates) and may be larger than that.
  void paint(const QRectF& deviceBounds, const std::function<void(QPainter&)>& draw);
  void applyPainterState();
  QRect layerRect(const QRectF& deviceBounds) const;
  void compositeLayer(const QImage& layer, QPoint at);
  QBrush fillBrush() const;
  QPen strokePen(std::optional<double> pathWidth) const;
};

// Whether Qt's own composition gives the mode's result; the rest go through compose().
bool qtHasMode(BlendMode m);
QPainter::CompositionMode qtMode(BlendMode m);
// Blends a premultiplied RGBA layer into surface pixels (RGBA8888 or ARGB32 premultiplied)
// by the mode's formula. `coverage` (surface-sized Alpha8, may be null) scales the layer.
void compose(BlendMode mode, const uint8_t* layer, qsizetype layerStride, int w, int h,
             uchar* dst, qsizetype dstStride, QImage::Format dstFormat, int dx, int dy,
             const QImage* coverage);

QColor toQColor(const Color& c);

}  // namespace tk::detail
