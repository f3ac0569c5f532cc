// Immutable images: copies of caller pixels in premultiplied RGBA, or 8-bit masks.
#include <QBuffer>
#include <QImageReader>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

#include "gfx/GfxInternal.h"
#include "gfx/QtBridge.h"

namespace tk {
namespace {

// The longest side accepted, 65536 pixels. Several size products below rely on this bound: 65536 x
// 65536 x 4 bytes is 16 GB, which a 64-bit size_t holds.
constexpr int kMaxSide = 1 << 16;

// The sides are tested first, so a negative width is refused before it is turned into a size_t.
// The last test keeps bytesPerRow * h within an int without forming the product: at 262144 bytes
// per row (65536 RGBA pixels) 8191 rows pass and 8192 do not.
bool sizeOk(int w, int h, size_t bytesPerRow, size_t bytesPerPixel) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
  if (bytesPerRow < size_t(w) * bytesPerPixel) return false;
  if (bytesPerRow > size_t(std::numeric_limits<int>::max()) / size_t(h)) return false;
  return true;
}

// a * b / 255 rounded to nearest without a division, for operands of 0 to 255. For 200 and 128:
// 25600 + 128 = 25728, 25728 >> 8 = 100, and (25728 + 100) >> 8 = 100, where the exact quotient is
// 100.39.
inline uint8_t mul255(unsigned a, unsigned b) {
  unsigned t = a * b + 128;
  return uint8_t((t + (t >> 8)) >> 8);
}

constexpr size_t kHugePage = size_t(2) << 20;
// Rounds up to whole 2 MB units; the mask works because kHugePage is a power of two. 4 MB stays 4
// MB, one byte more becomes 6 MB. Mapping and unmapping both go through this, so callers pass the
// same unrounded size to each.
size_t mappedSize(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

// A picture's memory mapped on its own from a 2 MB boundary and backed by 2 MB pages where the
// kernel allows: a 3508 x 3508 picture first touched 4 KB at a time costs twelve thousand
// page faults.
uchar* mapPixels(size_t size) {
  const size_t n = mappedSize(size);
  // One unit more than needed is asked for, since mmap promises only ordinary page alignment;
  // somewhere in the larger range lies a 2 MB boundary with n bytes after it.
  void* m = ::mmap(nullptr, n + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(m);
  // The first boundary at or after base. With base 1 MB past a boundary, start is 1 MB further on;
  // the 1 MB before it and the 1 MB left behind the n bytes are unmapped, so that unmapPixels()
  // need only know start and the size.
  const uintptr_t start = (base + kHugePage - 1) & ~(kHugePage - 1);
  if (start > base) ::munmap(m, start - base);
  if (const size_t tail = base + n + kHugePage - (start + n)) ::munmap(reinterpret_cast<void*>(start + n), tail);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(start), n, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<uchar*>(start);
}
void unmapPixels(uchar* p, size_t size) { ::munmap(p, mappedSize(size)); }

// Buffers of a few megabytes and more are kept when their image goes, a handful at most.
class PixelPool {
 public:
  static PixelPool& instance() {
    static PixelPool* p = new PixelPool;  // never destroyed: images may outlive statics
    return *p;
  }
  // Only a buffer of exactly the requested size is reused, and it still holds the pixels of its
  // former image. Otherwise new memory is mapped after the lock is dropped, so other threads need
  // not wait for the system call. Null means the mapping failed.
  uchar* take(size_t size) {
    {
      std::lock_guard lock(m_);
      for (auto it = free_.begin(); it != free_.end(); ++it)
        if (it->first == size) {
          uchar* p = it->second;
          held_ -= size;
          free_.erase(it);
          return p;
        }
    }
    return mapPixels(size);
  }
  // The pool owns the buffer from here on. `size` must be the one given to take(), because it
  // serves as the key for reuse and as the length to unmap.
  void give(uchar* p, size_t size) {
    std::lock_guard lock(m_);
    free_.emplace_back(size, p);
    held_ += size;
    // The oldest buffers go first: a seventh one pushes out the first. A single buffer above 320
    // MB empties the whole list, itself included, and the loop ends there because held_ is back to
    // 0.
    while (free_.size() > kMaxBuffers || held_ > kMaxBytes) {
      held_ -= free_.front().first;
      unmapPixels(free_.front().second, free_.front().first);
      free_.pop_front();
    }
  }
  void releaseSpare() {
    std::lock_guard lock(m_);
    // Buffers still used by an image are not in free_, as take() removed them, so only idle memory
    // is unmapped.
    for (const auto& [size, p] : free_) unmapPixels(p, size);
    free_.clear();
    held_ = 0;
  }

 private:
  static constexpr size_t kMaxBuffers = 6;
  static constexpr size_t kMaxBytes = size_t(320) << 20;
  std::mutex m_;
  std::deque<std::pair<size_t, uchar*>> free_;
  size_t held_ = 0;
};

struct PooledBuffer {
  uchar* data;
  size_t size;
};

// Cleanup function that QImage calls when the last image sharing the buffer goes. That can be on
// whichever thread drops it, which is why the pool locks. The PooledBuffer allocated in
// newPixels() is freed here.
void releasePooled(void* info) {
  auto* b = static_cast<PooledBuffer*>(info);
  PixelPool::instance().give(b->data, b->size);
  delete b;
}

Image make(QImage img, ColorSpace space, bool interpolate, bool mask) {
  auto d = std::make_shared<detail::ImageData>();
  // Sets the size and marks the pixels as ready, so pixels() returns them directly and does not
  // look for a base and mask to combine.
  d->setPixels(std::move(img));
  d->space = std::move(space);
  d->interpolate = interpolate;
  d->mask = mask;
  return Image(std::move(d));
}

}  // namespace

Image::Image() = default;

Image Image::fromRGBA(const void* pixels, int width, int height, size_t bytesPerRow,
                      AlphaInfo alpha, const ColorSpace& space, bool interpolate) {
  if (!pixels || !sizeOk(width, height, bytesPerRow, 4)) return Image();
  QImage img = detail::newPixels(width, height, QImage::Format_RGBA8888_Premultiplied);
  if (img.isNull()) return Image();
  const auto* src = static_cast<const uint8_t*>(pixels);
  uchar* bits = img.bits();
  const qsizetype stride = img.bytesPerLine();
  // One pass on the calling thread: the copy runs at memory speed, and the caller's own
  // threads (if any) are not competed with.
  if (alpha == AlphaInfo::PremultipliedLast && bytesPerRow == size_t(stride) && size_t(stride) == size_t(width) * 4) {
    // Source and destination rows are the same length with no padding, so the whole picture is one
    // block.
    std::memcpy(bits, src, size_t(stride) * size_t(height));
  } else {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + size_t(y) * bytesPerRow;
      uint8_t* d = bits + y * stride;
      switch (alpha) {
        case AlphaInfo::PremultipliedLast:
          // Only the pixels of the row are copied; padding at the end of a caller's row is not
          // read.
          std::memcpy(d, s, size_t(width) * 4);
          break;
        case AlphaInfo::Last:
          // An opaque pixel is its own premultiplied colour (mul255(c, 255) == c): runs of
          // them are copied whole.
          for (int x = 0; x < width;) {
            int end = x;
            // On a little-endian machine the fourth byte of each pixel lands in the top byte of
            // its 32-bit half, hence the mask.
            constexpr uint64_t kOpaque = 0xff000000ff000000ull;  // two pixels' alpha bytes
            // Tests four pixels per step. A group with a non-opaque pixel, or fewer than four
            // pixels left, is finished by the single steps below. In a row of 6 whose last pixel
            // is translucent, end goes to 4, then to 5; five pixels are copied and the sixth is
            // multiplied.
            for (uint64_t a, b; end + 4 <= width; end += 4) {
              std::memcpy(&a, s + 4 * end, 8);
              std::memcpy(&b, s + 4 * end + 8, 8);
              if ((a & b & kOpaque) != kOpaque) break;
            }
            while (end < width && s[4 * end + 3] == 255) ++end;
            if (end > x) {
              std::memcpy(d + 4 * x, s + 4 * x, size_t(end - x) * 4);
              x = end;
              continue;
            }
            const uint8_t* p = s + 4 * x;
            uint8_t* q = d + 4 * x;
            // Reached only for a pixel whose alpha is below 255. For example (200, 100, 0, 128)
            // becomes (100, 50, 0, 128).
            unsigned a = p[3];
            q[0] = mul255(p[0], a);
            q[1] = mul255(p[1], a);
            q[2] = mul255(p[2], a);
            q[3] = uint8_t(a);
            ++x;
          }
          break;
        case AlphaInfo::NoneSkipLast:
          for (int x = 0; x < width; ++x, s += 4, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            // The source's fourth byte carries no meaning in this layout, so it is replaced by
            // full opacity.
            d[3] = 255;
          }
          break;
      }
    }
  }
  // A null space, or one that cannot back RGBA, is replaced by a default-constructed ColorSpace;
  // the pixels are kept as they came.
  ColorSpace cs = space.isNull() || !space.canBackRGBA() ? ColorSpace() : space;
  return make(std::move(img), cs, interpolate, false);
}

// When the size is refused or memory runs out, d_ stays null; the accessors then give 0 or a null
// pointer, and finish() gives an empty image. The new pixels may hold old data, so the caller has
// to write every one.
ImageBuffer::ImageBuffer(int width, int height) {
  if (!sizeOk(width, height, size_t(width) * 4, 4)) return;
  QImage img = detail::newPixels(width, height, QImage::Format_RGBA8888_Premultiplied);
  if (img.isNull()) return;
  d_ = std::make_shared<detail::ImageData>();
  d_->setPixels(std::move(img));
}

int ImageBuffer::width() const { return d_ ? d_->width : 0; }
int ImageBuffer::height() const { return d_ ? d_->height : 0; }
// The image is this buffer's alone until finish(): writing through its bits changes no one
// else's pixels, and constBits() does not detach it.
uint8_t* ImageBuffer::bytes() { return d_ ? const_cast<uint8_t*>(d_->pixels().constBits()) : nullptr; }
size_t ImageBuffer::bytesPerRow() const { return d_ ? size_t(d_->pixels().bytesPerLine()) : 0; }

Image ImageBuffer::finish(const ColorSpace& space, bool interpolate) {
  if (!d_) return Image();
  d_->space = space.isNull() || !space.canBackRGBA() ? ColorSpace() : space;
  d_->interpolate = interpolate;
  // Moving d_ out hands the pixels over without a copy and leaves the buffer empty: bytes() then
  // returns null and a second finish() an empty image.
  return Image(std::shared_ptr<const detail::ImageData>(std::move(d_)));
}

Image LentPixels::lend(const void* pixels, int width, int height, size_t bytesPerRow,
                       const ColorSpace& space, bool interpolate) {
  // One object tracks one loan, so an earlier image gets its own copy of the pixels before the new
  // loan starts, even if the new one is then refused.
  takeBack();
  if (!pixels || !sizeOk(width, height, bytesPerRow, 4)) return Image();
  // Read-only to Qt: anything that would write into it detaches a copy first.
  QImage img(static_cast<const uchar*>(pixels), width, height, qsizetype(bytesPerRow),
             QImage::Format_RGBA8888_Premultiplied);
  if (img.isNull()) return Image();
  auto d = std::make_shared<detail::ImageData>();
  d->setPixels(std::move(img));
  d->space = space.isNull() || !space.canBackRGBA() ? ColorSpace() : space;
  d->interpolate = interpolate;
  d->lent = true;
  pixels_ = pixels;
  // Noted before d is moved into the returned image, which leaves d empty. image_ does not keep
  // the image alive; it only lets the lender find it again.
  image_ = d;
  return Image(std::shared_ptr<const detail::ImageData>(std::move(d)));
}

// The address alone is not enough: pixels_ keeps its value after the last image of the loan has
// gone, so the loan must also still have an owner.
bool LentPixels::lends(const void* pixels) const {
  return pixels && pixels == pixels_ && !image_.expired();
}

// True while exactly one owner holds the lent data. A copied Image counts as another owner, and so
// does a masked image that keeps the data as its lazyBase.
bool LentPixels::lentOnce(const void* pixels) const {
  return pixels && pixels == pixels_ && image_.use_count() == 1;
}

LentPixels::~LentPixels() {
  // Images that outlive the lender lose their pixels and become zero-sized, which spares a copy.
  // lock() keeps the data alive during the call.
  if (const auto d = image_.lock()) const_cast<detail::ImageData&>(*d).ownPixels(false);
}

void LentPixels::takeBack() {
  // Copies out of the lent memory, so this must run while that memory is still valid and
  // unchanged. If no image is left, nothing is copied.
  if (const auto d = image_.lock()) const_cast<detail::ImageData&>(*d).ownPixels();
  image_.reset();
  pixels_ = nullptr;
}

Image Image::mask(const void* samples, int width, int height, size_t bytesPerRow,
                  int bitsPerComponent, int bitsPerPixel, bool interpolate) {
  if (!samples || bitsPerComponent != 8 || bitsPerPixel != 8 ||
      !sizeOk(width, height, bytesPerRow, 1))
    return Image();
  QImage img = detail::newPixels(width, height, QImage::Format_Grayscale8);
  if (img.isNull()) return Image();
  const auto* src = static_cast<const uint8_t*>(samples);
  // Row by row, because destination rows are rounded up to 4 bytes: a mask 5 samples wide has rows
  // of 8.
  for (int y = 0; y < height; ++y)
    std::memcpy(img.scanLine(y), src + size_t(y) * bytesPerRow, size_t(width));
  return make(std::move(img), ColorSpace(), interpolate, true);
}

Image Image::fromFile(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  QImage img = reader.read();
  if (img.isNull()) return Image();
  return bridge::fromQImage(img);
}

Image Image::fromEncoded(const void* data, size_t size) {
  // loadFromData() is given an int length, so larger sizes are refused rather than cut short by
  // the cast.
  if (!data || size == 0 || size > size_t(std::numeric_limits<int>::max())) return Image();
  QImage img;
  if (!img.loadFromData(static_cast<const uchar*>(data), int(size))) return Image();
  return bridge::fromQImage(img);
}

Image Image::filled(int width, int height, Color color) {
  if (!sizeOk(width, height, size_t(width) * 4, 4)) return Image();
  QImage img(width, height, QImage::Format_RGBA8888_Premultiplied);
  img.fill(detail::toQColor(color));
  return make(std::move(img), ColorSpace(), true, false);
}

int Image::width() const { return d_ ? d_->width : 0; }
int Image::height() const { return d_ ? d_->height : 0; }
bool Image::isMask() const { return d_ && d_->mask; }
bool Image::interpolates() const { return d_ && d_->interpolate; }
ColorSpace Image::colorSpace() const { return d_ ? d_->space : ColorSpace(); }
// For an image made by withMask() the first call here combines base and mask; width() and height()
// do not need that. A mask has one byte per pixel, other images four.
const uint8_t* Image::bytes() const { return d_ ? d_->pixels().constBits() : nullptr; }
size_t Image::bytesPerRow() const { return d_ ? size_t(d_->pixels().bytesPerLine()) : 0; }

Color Image::pixel(int x, int y) const {
  if (!d_ || x < 0 || y < 0 || x >= width() || y >= height()) return {0, 0, 0, 0};
  const uint8_t* p = d_->pixels().constScanLine(y);
  if (d_->mask) {
    double v = p[x] / 255.0;
    return {v, v, v, 1};
  }
  p += size_t(x) * 4;
  // A fully transparent pixel has no colour to recover, and dividing by its alpha would be a
  // division by zero.
  if (p[3] == 0) return {0, 0, 0, 0};
  double a = p[3];
  // Undoes the premultiplication; the 255 scale cancels out in the colours. Stored (100, 50, 0,
  // 128) gives about 0.78, 0.39, 0 and alpha 0.50.
  return {p[0] / a, p[1] / a, p[2] / a, a / 255.0};
}

namespace {

// Colour and alpha scaled by (255 - mask sample) / 255.
QImage applyMask(const QImage& src, const QImage& cov) {
  QImage out = detail::newPixels(src.width(), src.height(), QImage::Format_RGBA8888_Premultiplied);
  if (out.isNull()) return out;
  const int w = src.width();
  // Fetched once, before the bands start: the non-const bits() may detach the image, which must
  // not happen from several threads. The bands write separate rows and so need no lock.
  uchar* outBits = out.bits();
  const qsizetype outStride = out.bytesPerLine();
  detail::forRowBands(src.height(), w, [&](int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = src.constScanLine(y);
    const uint8_t* c = cov.constScanLine(y);
    uint8_t* d = outBits + y * outStride;
    for (int x = 0; x < w; ++x) {
      // Mask samples work inverted: 0 keeps the pixel, 255 clears it. Sample 55 gives k = 200,
      // which turns a stored 128 into 100. Alpha is scaled with the colours, so the result stays
      // premultiplied.
      unsigned k = 255u - c[x];
      d[4 * x + 0] = mul255(s[4 * x + 0], k);
      d[4 * x + 1] = mul255(s[4 * x + 1], k);
      d[4 * x + 2] = mul255(s[4 * x + 2], k);
      d[4 * x + 3] = mul255(s[4 * x + 3], k);
    }
  }
  });
  return out;
}

}  // namespace

// A mask cannot itself be masked, and m has to be a mask; otherwise the result is empty. With
// equal sizes only references to the two are stored, and pixels() combines them when asked. With
// different sizes the work is done at once.
Image Image::withMask(const Image& m) const {
  if (!d_ || d_->mask || !m.isMask()) return Image();
  if (m.width() == width() && m.height() == height()) {
    auto d = std::make_shared<detail::ImageData>();
    d->width = width();
    d->height = height();
    d->space = d_->space;
    d->interpolate = d_->interpolate;
    // Shared ownership keeps both sources alive for as long as the new image may need them. The
    // size is set by hand above because setPixels() is not called here.
    d->lazyBase = d_;
    d->lazyMask = m.d_;
    return Image(std::move(d));
  }
  // The mask is stretched to the image's size, not the other way round, so the result keeps this
  // image's dimensions.
  QImage cov = m.d_->pixels().scaled(width(), height(), Qt::IgnoreAspectRatio,
                                     m.interpolates() ? Qt::SmoothTransformation : Qt::FastTransformation);
  QImage out = applyMask(d_->pixels(), cov);
  if (out.isNull()) return Image();
  return make(std::move(out), d_->space, d_->interpolate, false);
}

// Only the label changes: the pixel values are carried over without conversion, so the same
// numbers are then read as colours of the other space.
Image Image::withColorSpace(const ColorSpace& space) const {
  if (!d_) return Image();
  ColorSpace cs = space.isNull() || !space.canBackRGBA() ? ColorSpace() : space;
  // Lent pixels are the lender's alone to follow: the new image gets a copy.
  return make(d_->lent ? d_->pixels().copy() : d_->pixels(), cs, d_->interpolate, d_->mask);
}

bool Image::writePNG(const std::string& path) const {
  if (!d_) return false;
  return bridge::toQImage(*this).save(QString::fromStdString(path), "PNG");
}

// An empty vector stands both for an image without data and for a failed encoding.
std::vector<uint8_t> Image::encodePNG() const {
  if (!d_) return {};
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  if (!bridge::toQImage(*this).save(&buf, "PNG")) return {};
  return {bytes.begin(), bytes.end()};
}

namespace detail {

QImage newPixels(int width, int height, QImage::Format format) {
  const int bpp = format == QImage::Format_Grayscale8 || format == QImage::Format_Alpha8 ? 1 : 4;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return QImage();
  // Rows are rounded up to 4 bytes, the alignment QImage expects of its scan lines.
  const size_t bpl = (size_t(width) * size_t(bpp) + 3) & ~size_t(3);
  const size_t size = bpl * size_t(height);
  // Below 4 MB Qt allocates the memory itself. An RGBA picture of 1024 x 1024 is exactly 4 MB and
  // comes from the pool; one of 1023 x 1024 does not.
  if (size < (size_t(4) << 20)) return QImage(width, height, format);
  uchar* p = PixelPool::instance().take(size);
  if (!p) return QImage();
  // From here the QImage and its copies own the buffer, and releasePooled() returns it to the pool
  // with the size it was taken by.
  return QImage(p, width, height, qsizetype(bpl), format, releasePooled, new PooledBuffer{p, size});
}

void releaseSparePixels() { PixelPool::instance().releaseSpare(); }

PaintPixels::PaintPixels(size_t bytes) {
  if (bytes == 0 || bytes > size_t(kMaxSide) * size_t(kMaxSide) * 4) return;
  // Mapped directly and not taken from the pool: fresh anonymous memory reads as zero, while a
  // recycled buffer would show an earlier picture.
  data_ = mapPixels(bytes);
  if (data_) bytes_ = bytes;
}
PaintPixels::~PaintPixels() {
  if (data_) unmapPixels(data_, bytes_);
}

void ImageData::ownPixels(bool copy) {
  std::lock_guard lock(materialiseMutex);
  // Makes a repeated call harmless, and leaves alone an image that owns its memory already.
  if (!lent) return;
  QImage own = copy ? newPixels(image.width(), image.height(), image.format()) : QImage();
  if (!own.isNull()) {
    // The bytes of actual pixels in a row. The caller's stride and the copy's may differ, so rows
    // are copied one at a time at this length.
    const size_t row = size_t(image.width()) * size_t(image.depth() / 8);
    for (int y = 0; y < image.height(); ++y) std::memcpy(own.scanLine(y), image.constScanLine(y), row);
  } else {
    width = height = 0;  // an image of no size: every user already draws nothing of it
  }
  image = std::move(own);
  lent = false;
}

// Once ready is set, readers take no lock; the acquire load pairs with the release store below, so
// they see the finished image. The second check under the lock stops a waiting thread from
// combining again.
const QImage& ImageData::pixels() const {
  if (ready.load(std::memory_order_acquire)) return image;
  std::lock_guard lock(materialiseMutex);
  if (!ready.load(std::memory_order_relaxed)) {
    // Base and mask are asked through their own pixels(), each with its own mutex, so a masked
    // image can be masked again. A null result is also kept, without another try.
    if (lazyBase && lazyMask) image = applyMask(lazyBase->pixels(), lazyMask->pixels());
    ready.store(true, std::memory_order_release);
  }
  return image;
}

// Masks carry no colours to convert, and an equal space needs no work. One result is remembered:
// drawing into A, then B, then A converts three times.
QImage ImageData::matchedTo(const ColorSpace& target) const {
  const QImage& image = pixels();
  if (mask || target == space) return image;
  // Held during the conversion too, so two threads wanting the same space do the work once.
  std::lock_guard lock(cacheMutex);
  if (cachedSpace && *cachedSpace == target) return cached;
  QImage out = newPixels(image.width(), image.height(), QImage::Format_RGBA8888_Premultiplied);
  // On failure the unconverted pixels are returned and nothing is cached, so the next call tries
  // again.
  if (out.isNull() || !convertPixels(space, target, image.constBits(), size_t(image.bytesPerLine()),
                                     out.bits(), size_t(out.bytesPerLine()), image.width(),
                                     image.height()))
    return image;
  cachedSpace = target;
  cached = out;
  return out;
}

QColor toQColor(const Color& c) {
  // Components outside 0 to 1 are clamped first: 1.4 becomes 1 and -0.2 becomes 0.
  QColor q;
  q.setRgbF(float(std::clamp(c.red, 0.0, 1.0)), float(std::clamp(c.green, 0.0, 1.0)),
            float(std::clamp(c.blue, 0.0, 1.0)), float(std::clamp(c.alpha, 0.0, 1.0)));
  return q;
}

}  // namespace detail
}  // namespace tk
