// Drawing: colour spaces, images, paths and drawing contexts (bitmap contexts over caller
// memory, and the contexts the toolkit hands to views and printing).
//
// Coordinates: a context's user space is y-up with the origin at the bottom-left of the
// surface, as on the platform the plug-ins were written for. A caller that wants y-down
// flips it itself: translate(0, height) then scale(1, -1). Views that say they are flipped
// get a y-down context from the toolkit. Angles are in degrees, counter-clockwise from the
// positive x axis in a y-up space.
//
// Pixels: 8 bits per component, R G B A in memory order, alpha premultiplied and last.
// Colour components (tk::Color, 0..1) are taken in the colour space of the context they
// are drawn into: a fill colour is never colour-matched, an image is (see drawImage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Color.h"
#include "toolkit/Geometry.h"

namespace tk {

namespace detail {
struct ColorSpaceData;
struct ImageData;
struct PathData;
struct ContextState;
}  // namespace detail

// An RGB colour space: device RGB (treated as sRGB when colours are matched) or one made
// from an ICC profile. Cheap to copy; immutable.
class ColorSpace {
 public:
  ColorSpace();  // device RGB
  static ColorSpace deviceRGB();
  // A colour space from ICC profile bytes (copied). Null when the bytes are not a
  // readable profile. A readable profile that is not RGB (grey, CMYK, Lab) gives a space
  // whose canBackRGBA() is false; bitmap contexts and images fall back to device RGB then.
  static ColorSpace fromICC(const void* data, size_t size);
  // fromICC, or device RGB when the bytes cannot be wrapped or cannot back RGBA pixels.
  static ColorSpace fromICCOrDeviceRGB(const void* data, size_t size);

  bool isNull() const { return !d_; }
  bool isDeviceRGB() const;
  bool canBackRGBA() const;
  // The profile's own bytes; for device RGB the sRGB profile the toolkit matches with.
  std::vector<uint8_t> iccData() const;
  std::string description() const;

  // Same profile (byte-identical) or both device RGB: drawing between them is a copy.
  friend bool operator==(const ColorSpace& a, const ColorSpace& b);

  const detail::ColorSpaceData* data() const { return d_.get(); }

 private:
  explicit ColorSpace(std::shared_ptr<const detail::ColorSpaceData> d) : d_(std::move(d)) {}
  std::shared_ptr<const detail::ColorSpaceData> d_;
};

enum class AlphaInfo {
  PremultipliedLast,  // R G B A, colour already multiplied by alpha
  Last,               // R G B A, straight alpha
  NoneSkipLast,       // R G B x, opaque
};

enum class InterpolationQuality { Default, None, Low, Medium, High };

// An immutable image: a copy of the pixels it was made from (or pixels lent, LentPixels), its
// colour space and whether it is smoothed when scaled. An image mask is a one-channel image
// in which 0 paints fully and 255 not at all; drawing it paints the fill colour through it.
// Cheap to copy.
class Image {
 public:
  Image();  // null
  bool isNull() const { return !d_; }
  explicit operator bool() const { return !isNull(); }

  // From caller memory, 8 bits per component, 32 bits per pixel, any row bytes >= 4 *
  // width. The pixels are copied. Null on a bad size.
  static Image fromRGBA(const void* pixels, int width, int height, size_t bytesPerRow,
                        AlphaInfo alpha, const ColorSpace& space = ColorSpace(),
                        bool interpolate = true);
  // An 8-bit mask from caller memory (copied): 0 paints, 255 does not. Only 8 bits per
  // component and per pixel are supported; anything else gives a null image.
  static Image mask(const void* samples, int width, int height, size_t bytesPerRow,
                    int bitsPerComponent = 8, int bitsPerPixel = 8, bool interpolate = true);
  // A PNG, JPEG or BMP file or its bytes, in device RGB. Null when unreadable.
  static Image fromFile(const std::string& path);
  static Image fromEncoded(const void* data, size_t size);
  // A width x height image filled with one colour (device RGB).
  static Image filled(int width, int height, Color color);

  int width() const;
  int height() const;
  Size size() const { return {double(width()), double(height())}; }
  bool isMask() const;
  bool interpolates() const;
  ColorSpace colorSpace() const;

  // Premultiplied RGBA rows, top row first (for a mask: one byte a pixel, mask samples).
  const uint8_t* bytes() const;
  size_t bytesPerRow() const;
  // The straight (not premultiplied) colour of one pixel, row 0 at the top. Out of range: 0.
  Color pixel(int x, int y) const;

  // This image with `mask` applied: alpha is multiplied by (255 - sample) / 255. The mask
  // is scaled to this image's size when they differ. Null when `mask` is not a mask.
  Image withMask(const Image& mask) const;
  // A copy tagged with another colour space (pixels unchanged).
  Image withColorSpace(const ColorSpace& space) const;

  bool writePNG(const std::string& path) const;
  std::vector<uint8_t> encodePNG() const;

  const detail::ImageData* data() const { return d_.get(); }
  explicit Image(std::shared_ptr<const detail::ImageData> d) : d_(std::move(d)) {}

 private:
  std::shared_ptr<const detail::ImageData> d_;
};

// The pixels of an image to be, written by the caller in place: premultiplied RGBA rows of
// bytesPerRow() bytes, top row first, their contents undefined until written. finish() makes
// the image of them without copying (the buffer is null afterwards), so a picture drawn once
// is not drawn and then copied. Large buffers are recycled memory, as for every image.
class ImageBuffer {
 public:
  ImageBuffer() = default;  // null
  // Null on a bad size (as fromRGBA) or when the memory cannot be had.
  ImageBuffer(int width, int height);
  ImageBuffer(ImageBuffer&&) noexcept = default;
  ImageBuffer& operator=(ImageBuffer&&) noexcept = default;
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  bool isNull() const { return !d_; }
  explicit operator bool() const { return !isNull(); }
  int width() const;
  int height() const;
  uint8_t* bytes();
  size_t bytesPerRow() const;

  // The image of these pixels, tagged as fromRGBA tags it; null when the buffer is null.
  Image finish(const ColorSpace& space = ColorSpace(), bool interpolate = true);

 private:
  std::shared_ptr<detail::ImageData> d_;
};

// Images over the caller's own pixels, not copied: for a picture shown while its owner keeps
// the pixels as they are. Before they change or go, the owner takes them back, and every image
// of them still alive then holds a copy of its own (or, with no memory for one, no pixels:
// it draws nothing). One image lent at a time; lending again takes back the last. A lender
// that goes first (its owner's memory may be gone by then) leaves its images no pixels.
class LentPixels {
 public:
  LentPixels() = default;
  ~LentPixels();
  LentPixels(const LentPixels&) = delete;
  LentPixels& operator=(const LentPixels&) = delete;

  // Premultiplied RGBA rows (an opaque straight image is its own premultiplied form), tagged
  // as fromRGBA tags them. Null on a bad size.
  Image lend(const void* pixels, int width, int height, size_t bytesPerRow,
             const ColorSpace& space = ColorSpace(), bool interpolate = true);
  // Whether an image of `pixels` lent here may still be alive.
  bool lends(const void* pixels) const;
  // Whether exactly one image of `pixels` lent here is alive (copies of an image count): its
  // holder is then the only reader of the pixels.
  bool lentOnce(const void* pixels) const;
  void takeBack();

 private:
  const void* pixels_ = nullptr;
  std::weak_ptr<const detail::ImageData> image_;
};

// Blend modes, numbered as the platform numbers them (stored values may rely on this).
enum class BlendMode : int {
  Normal = 0, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn,
  SoftLight, HardLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity,
  Clear = 16, Copy, SourceIn, SourceOut, SourceAtop, DestinationOver, DestinationIn,
  DestinationOut, DestinationAtop, XOR, PlusDarker = 26, PlusLighter = 27,
};
// Null when `value` is not one of the modes above.
std::optional<BlendMode> blendModeFromInt(int value);
const char* blendModeName(BlendMode mode);

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class FillRule { Winding, EvenOdd };

// A path in user space. Curves are cubic Béziers.
class Path {
 public:
  Path();
  Path(const Path&);
  Path& operator=(const Path&);
  Path(Path&&) noexcept;
  Path& operator=(Path&&) noexcept;
  ~Path();

  static Path rect(const Rect& r);
  static Path oval(const Rect& r);  // the ellipse inscribed in r

  void moveTo(Point p);
  void lineTo(Point p);
  void curveTo(Point end, Point control1, Point control2);
  void close();
  void addRect(const Rect& r);
  void addOval(const Rect& r);
  // An arc of `radius` around `center` from `startDegrees` to `endDegrees`, counter-
  // clockwise (y-up) unless `clockwise`. A line joins the current point to the arc's start;
  // without a current point the arc starts a new sub-path.
  void addArc(Point center, double radius, double startDegrees, double endDegrees,
              bool clockwise = false);
  void append(const Path& other);

  bool isEmpty() const;
  // The area a stroke of this path `width` wide covers (butt caps, mitred joins with a limit
  // of 10, as a context strokes by default), as a path to fill: filling it paints what that
  // stroke paints, and a shape drawn often can keep it instead of stroking anew.
  Path strokeOutline(double width) const;
  std::optional<Point> currentPoint() const;
  Rect bounds() const;
  bool contains(Point p, FillRule rule = FillRule::Winding) const;

  // A stroke width of the path's own; without one, stroking uses the context's line width
  // or, when that is not set either, the process-wide default line width.
  void setLineWidth(double w) { lineWidth_ = w; }
  std::optional<double> lineWidth() const { return lineWidth_; }
  // The process-wide default line width (1 at start), read when a stroke is drawn.
  static void setDefaultLineWidth(double w);
  static double defaultLineWidth();

  const detail::PathData* data() const { return d_.get(); }

 private:
  std::unique_ptr<detail::PathData> d_;
  std::optional<double> lineWidth_;
};

// A drawing context. Its graphics state (transform, clip, colours, line width, blend mode,
// alpha, interpolation, antialiasing, pattern) is saved and restored as a stack.
// Not copyable; contexts are made by BitmapContext, by the toolkit for views and printing.
class Context {
 public:
  virtual ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void saveGState();
  void restoreGState();  // an unmatched restore does nothing

  // Current transform.
  void translate(double tx, double ty);
  void scale(double sx, double sy);
  void rotate(double degrees);
  // Appends [a b 0; c d 0; tx ty 1] (x' = a x + c y + tx, y' = b x + d y + ty).
  void concat(double a, double b, double c, double d, double tx, double ty);
  // User point to device pixel coordinates (origin at the top-left pixel corner).
  Point userToDevice(Point p) const;
  Point deviceToUser(Point p) const;

  // Clip: each call intersects with the current clip.
  void clipToRect(const Rect& r);
  void clipToPath(const Path& p, FillRule rule = FillRule::Winding);
  // Soft clip from an image stretched over `r`: for an image mask, 0 lets drawing through
  // and 255 holds it back; for an ordinary image, its alpha lets drawing through.
  void clipToMask(const Rect& r, const Image& mask);
  // The clip's bounding box in user space (the whole surface without a clip).
  Rect clipBoundingBox() const;

  void setFillColor(Color c);
  void setStrokeColor(Color c);
  void setColor(Color c);  // both, as setting a colour does on the platform
  Color fillColor() const;
  Color strokeColor() const;
  // Fill with an image tile of `tileSize` user units, tiles laid from the user-space origin
  // as it is when the fill is drawn. Cleared by setFillColor.
  void setFillPattern(const Image& tile, Size tileSize);
  void setLineWidth(double w);
  void setLineCap(LineCap c);
  void setLineJoin(LineJoin j);
  void setAlpha(double a);  // global alpha for everything drawn
  void setBlendMode(BlendMode m);
  BlendMode blendMode() const;
  void setInterpolationQuality(InterpolationQuality q);
  void setShouldAntialias(bool on);

  // Shapes. fill* use the fill colour or pattern, stroke* the stroke colour and line width.
  void fillRect(const Rect& r);
  void strokeRect(const Rect& r);
  // A frame of `width` drawn inside r (no antialiasing bleed beyond r).
  void frameRect(const Rect& r, double width = 1);
  void clearRect(const Rect& r);  // makes r transparent whatever the blend mode
  void fillOval(const Rect& r);
  void strokeOval(const Rect& r);
  void fillPath(const Path& p, FillRule rule = FillRule::Winding);
  void strokePath(const Path& p);

  // Draws `image` stretched into r with its top row at r's top in a y-up space (in a
  // flipped space it appears upside down, as on the platform). An image mask paints the
  // fill colour. drawImageUpright keeps row 0 at the top on the surface either way.
  void drawImage(const Rect& r, const Image& image);
  void drawImageUpright(const Rect& r, const Image& image);
  // Tiles `image` over the whole clip, one tile in `tile` and the rest laid edge to edge.
  void drawTiledImage(const Rect& tile, const Image& image);

  // Size of the surface in device pixels, and its colour space.
  int deviceWidth() const;
  int deviceHeight() const;
  ColorSpace colorSpace() const;
  // False while printing or drawing into a PDF.
  bool isDrawingToScreen() const;
  // True when the current user space is y-down on the surface (a flipped view, or a
  // caller's own flip).
  bool isFlipped() const;

  detail::ContextState* state() const { return s_.get(); }

 protected:
  explicit Context(std::unique_ptr<detail::ContextState> s);
  std::unique_ptr<detail::ContextState> s_;
};

// A context over caller memory: width x height pixels, 8-bit RGBA, alpha premultiplied and
// last, `bytesPerRow` bytes between rows (at least 4 * width). The top row of the memory is
// the top of the surface, y-up user space starts at the bottom row. Without memory
// (pixels == nullptr) the context allocates and clears its own. A colour space that cannot
// back RGBA gives device RGB.
class BitmapContext : public Context {
 public:
  BitmapContext(void* pixels, int width, int height, size_t bytesPerRow,
                const ColorSpace& space = ColorSpace());
  BitmapContext(int width, int height, const ColorSpace& space = ColorSpace());
  ~BitmapContext() override;

  // False when the size or row bytes were refused; drawing then does nothing.
  bool isValid() const;
  uint8_t* pixels() const;
  int width() const;
  int height() const;
  size_t bytesPerRow() const;
  // An image of the current pixels (copied: the memory may be reused or freed afterwards).
  Image makeImage() const;
};

// A scratch bitmap for drawing many antialiased shapes and then drawing the result as one
// image: same coordinates and same pixels as a BitmapContext of that size, but its pixels
// stay in the painter's own order, into which shape fills run several times faster. They
// are reached only through makeImage.
class ScratchContext : public Context {
 public:
  ScratchContext(int width, int height, const ColorSpace& space = ColorSpace());
  ~ScratchContext() override;

  bool isValid() const;
  Image makeImage() const;
};

// The context views draw into while their draw runs (null outside drawing). The scope
// makes a context current and saves its state; the destructor restores both.
Context* currentContext();
class CurrentContextScope {
 public:
  explicit CurrentContextScope(Context& c);
  ~CurrentContextScope();
  CurrentContextScope(const CurrentContextScope&) = delete;
  CurrentContextScope& operator=(const CurrentContextScope&) = delete;

 private:
  Context* previous_;
  Context* context_;
};

}  // namespace tk
