// Blend modes. Qt composes the Porter-Duff modes and the separable modes whose results match
// the standard compositing model; the others (Qt lacks them, or its 8-bit shortcuts drift by
// more than a level: dodge, burn, soft light, exclusion) are written here from that model:
//   co = cs (1 - ab) + cb (1 - as) + as ab B(Cb, Cs),  ao = as + ab (1 - as)
// with cs, cb premultiplied and Cs, Cb the straight colours.
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "gfx/GfxInternal.h"
#include "toolkit/DeepComposite.h"

namespace tk {

// Maps blend modes to names and Qt modes, and blends 8-bit RGBA layers onto 8-bit or 16-bit
// premultiplied surfaces. Callers can ask qtHasMode whether Qt's own composition will do, and use
// compose for the blend modes it refuses. compose and composeDeep split the rows into bands, and
// both pass straight colours to blend for the mode's formula before weighting the result by the
// two alphas. The layers differ: compose takes premultiplied colour, composeDeep straight colour.
std::optional<BlendMode> blendModeFromInt(int v) {
  if (v < 0 || v > 27) return std::nullopt;
  return BlendMode(v);
}

const char* blendModeName(BlendMode m) {
  // Indexed by the enum's integer value, so the order here must follow BlendMode exactly.
  static const char* const names[] = {
      "normal",      "multiply",   "screen",          "overlay",        "darken",
      "lighten",     "color dodge", "color burn",     "soft light",     "hard light",
      "difference",  "exclusion",  "hue",             "saturation",     "color",
      "luminosity",  "clear",      "copy",            "source in",      "source out",
      "source atop", "destination over", "destination in", "destination out",
      "destination atop", "xor",   "plus darker",     "plus lighter"};
  int i = int(m);
  return i >= 0 && i <= 27 ? names[i] : "?";
}

namespace detail {

// False for dodge, burn, soft light, exclusion, the four hue, saturation, color and luminosity
// modes, and plus darker. A mode added to the enum falls to the default and so counts as
// unsupported until it is listed.
bool qtHasMode(BlendMode m) {
  switch (m) {
    case BlendMode::Normal:
    case BlendMode::Multiply:
    case BlendMode::Screen:
    case BlendMode::Overlay:
    case BlendMode::Darken:
    case BlendMode::Lighten:
    case BlendMode::HardLight:
    case BlendMode::Difference:
    case BlendMode::Clear:
    case BlendMode::Copy:
    case BlendMode::SourceIn:
    case BlendMode::SourceOut:
    case BlendMode::SourceAtop:
    case BlendMode::DestinationOver:
    case BlendMode::DestinationIn:
    case BlendMode::DestinationOut:
    case BlendMode::DestinationAtop:
    case BlendMode::XOR:
    case BlendMode::PlusLighter:
      return true;
    default:
      return false;
  }
}

// Ask qtHasMode first: hue, saturation, color, luminosity and plus darker have no entry here and
// would quietly turn into source-over, the same answer as for Normal.
QPainter::CompositionMode qtMode(BlendMode m) {
  using Q = QPainter;
  switch (m) {
    case BlendMode::Multiply: return Q::CompositionMode_Multiply;
    case BlendMode::Screen: return Q::CompositionMode_Screen;
    case BlendMode::Overlay: return Q::CompositionMode_Overlay;
    case BlendMode::Darken: return Q::CompositionMode_Darken;
    case BlendMode::Lighten: return Q::CompositionMode_Lighten;
    case BlendMode::ColorDodge: return Q::CompositionMode_ColorDodge;
    case BlendMode::ColorBurn: return Q::CompositionMode_ColorBurn;
    case BlendMode::SoftLight: return Q::CompositionMode_SoftLight;
    case BlendMode::HardLight: return Q::CompositionMode_HardLight;
    case BlendMode::Difference: return Q::CompositionMode_Difference;
    case BlendMode::Exclusion: return Q::CompositionMode_Exclusion;
    case BlendMode::Clear: return Q::CompositionMode_Clear;
    case BlendMode::Copy: return Q::CompositionMode_Source;
    case BlendMode::SourceIn: return Q::CompositionMode_SourceIn;
    case BlendMode::SourceOut: return Q::CompositionMode_SourceOut;
    case BlendMode::SourceAtop: return Q::CompositionMode_SourceAtop;
    case BlendMode::DestinationOver: return Q::CompositionMode_DestinationOver;
    case BlendMode::DestinationIn: return Q::CompositionMode_DestinationIn;
    case BlendMode::DestinationOut: return Q::CompositionMode_DestinationOut;
    case BlendMode::DestinationAtop: return Q::CompositionMode_DestinationAtop;
    case BlendMode::XOR: return Q::CompositionMode_Xor;
    case BlendMode::PlusLighter: return Q::CompositionMode_Plus;
    default: return Q::CompositionMode_SourceOver;
  }
}

namespace {

// Straight, not premultiplied, colour. Values may leave 0 to 1 inside setLum until clipColor
// brings them back.
struct RGB {
  float r, g, b;
};

// The weights add up to 1, so adding d to every channel raises the luminosity by exactly d; setLum
// depends on that.
inline float lum(RGB c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }

// Pulls out-of-range channels towards the luminosity l, which stays the same. For (1.2, 0.5, 0.2)
// l is 0.677, and red becomes 0.677 + 0.523 * 0.323 / 0.523 = 1. The small thresholds avoid
// dividing by almost nothing.
inline RGB clipColor(RGB c) {
  float l = lum(c);
  float n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
  if (n < 0 && l - n > 1e-12f) {
    c = {l + (c.r - l) * l / (l - n), l + (c.g - l) * l / (l - n), l + (c.b - l) * l / (l - n)};
  }
  if (x > 1 && x - l > 1e-12f) {
    c = {l + (c.r - l) * (1 - l) / (x - l), l + (c.g - l) * (1 - l) / (x - l),
         l + (c.b - l) * (1 - l) / (x - l)};
  }
  return c;
}

inline RGB setLum(RGB c, float l) {
  float d = l - lum(c);
  return clipColor({c.r + d, c.g + d, c.b + d});
}

inline float sat(RGB c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

// Stretches the channels so that the smallest is 0 and the largest is s, keeping their order. With
// s = 0.8, (0.2, 0.6, 0.4) becomes (0, 0.8, 0.4).
inline RGB setSat(RGB c, float s) {
  float* v[3] = {&c.r, &c.g, &c.b};
  // Sorts pointers, not values, so the writes below land in the right channels of c.
  std::sort(v, v + 3, [](float* a, float* b) { return *a < *b; });
  float& mn = *v[0];
  float& md = *v[1];
  float& mx = *v[2];
  if (mx > mn) {
    // The middle channel comes first because it needs the old minimum and maximum, which the next
    // steps overwrite.
    md = (md - mn) * s / (mx - mn);
    mx = s;
  } else {
    // A grey has no spread to stretch, so it becomes black and setLum then supplies the
    // brightness.
    md = mx = 0;
  }
  mn = 0;
  return c;
}

// The two branches meet at 0.25, where both give 0.5, so the curve has no jump.
inline float softLightD(float cb) {
  return cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
}

// One channel of the blend function, with backdrop cb first and source cs second, both straight
// and in 0 to 1. Modes without a case return the source, which makes the compositing formula plain
// source-over.
inline float separable(BlendMode m, float cb, float cs) {
  switch (m) {
    case BlendMode::ColorDodge:
      // The order decides the corner case: a black backdrop stays black even under a full source,
      // and only then does cs >= 1 guard the division. For cb 0.25 and cs 0.5 the result is 0.5.
      if (cb <= 0) return 0;
      if (cs >= 1) return 1;
      return std::min(1.f, cb / (1 - cs));
    case BlendMode::ColorBurn:
      // A white backdrop stays white even when cs is 0; the second test then prevents dividing by
      // zero. For cb 0.75 and cs 0.5 the result is 1 - 0.25 / 0.5 = 0.5.
      if (cb >= 1) return 1;
      if (cs <= 0) return 0;
      return 1 - std::min(1.f, (1 - cb) / cs);
    case BlendMode::SoftLight:
      if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
      return cb + (2 * cs - 1) * (softLightD(cb) - cb);
    case BlendMode::Multiply: return cb * cs;
    case BlendMode::Screen: return cb + cs - cb * cs;
    case BlendMode::Overlay:
      // Hard light with the roles swapped: here the backdrop decides between multiplying and
      // screening.
      return cb <= 0.5f ? 2 * cs * cb : 1 - 2 * (1 - cs) * (1 - cb);
    case BlendMode::HardLight:
      return cs <= 0.5f ? 2 * cs * cb : 1 - 2 * (1 - cs) * (1 - cb);
    case BlendMode::Darken: return std::min(cb, cs);
    case BlendMode::Lighten: return std::max(cb, cs);
    case BlendMode::Difference: return std::abs(cb - cs);
    case BlendMode::Exclusion: return cb + cs - 2 * cb * cs;
    default: return cs;
  }
}

inline RGB blend(BlendMode m, RGB b, RGB s) {
  switch (m) {
    // Luminosity has to be set last, because setSat changes it. In this mode the source gives only
    // the hue, while saturation and luminosity come from the backdrop.
    case BlendMode::Hue: return setLum(setSat(s, sat(b)), lum(b));
    case BlendMode::Saturation: return setLum(setSat(b, sat(s)), lum(b));
    case BlendMode::Color: return setLum(s, lum(b));
    case BlendMode::Luminosity: return setLum(b, lum(s));
    default: return {separable(m, b.r, s.r), separable(m, b.g, s.g), separable(m, b.b, s.b)};
  }
}

// Rounds to the nearest level: 0.5 gives 127.5 + 0.5 = 128. Clamping first keeps the cast in
// range.
inline uint8_t to8(float v) { return uint8_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); }

// Works on rows y0 to y1 of the layer, placed at dx, dy on the surface. Nothing is clipped here,
// so the caller must keep the whole rectangle inside the surface and the coverage image. Apart
// from plus darker, modes are treated as blend functions; Copy or Clear would come out as
// source-over.
void composeRows(BlendMode mode, const uint8_t* layer, qsizetype layerStride, int w, int y0, int y1,
                 uchar* dst, qsizetype dstStride, QImage::Format fmt, int dx, int dy,
                 const QImage* coverage) {
  // Byte offsets of R, G, B, A in a surface pixel.
  const bool bgra = fmt == QImage::Format_ARGB32_Premultiplied;
  // The layer is in R, G, B, A byte order, whereas Qt's ARGB32 on a little-endian machine lies in
  // memory as B, G, R, A.
  const int oR = bgra ? 2 : 0, oG = 1, oB = bgra ? 0 : 2, oA = 3;
  constexpr float k = 1.f / 255.f;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = layer + y * layerStride;
    uchar* d = dst + (dy + y) * dstStride + qsizetype(dx) * 4;
    // The coverage is addressed in surface coordinates, one byte per pixel, not in those of the
    // layer.
    const uint8_t* cov = coverage ? coverage->constScanLine(dy + y) + dx : nullptr;
    for (int x = 0; x < w; ++x, s += 4, d += 4) {
      float as = s[3] * k;
      if (cov) as *= cov[x] * k;
      // A transparent source leaves the backdrop unchanged in the modes handled here, and skipping
      // it also makes the division by as below possible.
      if (as <= 0) continue;
      float cov1 = cov ? cov[x] * k : 1.f;
      // Coverage scales the colour as well as the alpha, because the layer is premultiplied.
      float csr = s[0] * k * cov1, csg = s[1] * k * cov1, csb = s[2] * k * cov1;
      float ab = d[oA] * k;
      float cbr = d[oR] * k, cbg = d[oG] * k, cbb = d[oB] * k;
      float ro, go, bo, ao;
      if (mode == BlendMode::PlusDarker) {
        // The darkening counterpart of plus lighter: what each side lacks of its own
        // alpha adds up, and the result lacks that much of the summed alpha.
        ao = std::min(1.f, as + ab);
        // With both sides opaque, 0.5 over 0.75 gives 1 - 0.5 - 0.25 = 0.25.
        ro = std::max(0.f, ao - (as - csr) - (ab - cbr));
        go = std::max(0.f, ao - (as - csg) - (ab - cbg));
        bo = std::max(0.f, ao - (as - csb) - (ab - cbb));
      } else {
        RGB Cs{csr / as, csg / as, csb / as};
        RGB Cb = ab > 0 ? RGB{cbr / ab, cbg / ab, cbb / ab} : RGB{0, 0, 0};
        // The ratio can exceed 1 if a stored colour is above its alpha, and the blend formulas
        // expect at most 1.
        Cs = {std::min(Cs.r, 1.f), std::min(Cs.g, 1.f), std::min(Cs.b, 1.f)};
        Cb = {std::min(Cb.r, 1.f), std::min(Cb.g, 1.f), std::min(Cb.b, 1.f)};
        RGB B = blend(mode, Cb, Cs);
        float both = as * ab;
        // Source where the backdrop is absent, backdrop where the source is absent, and the
        // blended colour where both are present. With both alphas at 1 only B remains.
        ro = csr * (1 - ab) + cbr * (1 - as) + both * B.r;
        go = csg * (1 - ab) + cbg * (1 - as) + both * B.g;
        bo = csb * (1 - ab) + cbb * (1 - as) + both * B.b;
        ao = as + ab * (1 - as);
      }
      uint8_t a8 = to8(ao);
      d[oA] = a8;
      // Keep the premultiplied invariant colour <= alpha after rounding.
      d[oR] = std::min(to8(ro), a8);
      d[oG] = std::min(to8(go), a8);
      d[oB] = std::min(to8(bo), a8);
    }
  }
}

}  // namespace

// Calls fn on ranges that together cover all rows without overlap, possibly from several threads
// at once, so fn may write only to its own rows. It returns when every band is done, which lets
// callers capture locals by reference.
void forRowBands(int rows, int rowPixels, const std::function<void(int, int)>& fn) {
  const long long pixels = (long long)rows * rowPixels;
  // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
  unsigned n = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  // Under 262144 pixels, such as anything smaller than 512 x 512, the work stays on the calling
  // thread.
  if (pixels < (1 << 18) || n < 2 || rows < int(n)) {
    fn(0, rows);
    return;
  }
  std::vector<std::thread> threads;
  // Rounded up so that no row is left over. For 10 rows and 8 threads a band is 2 rows; the first
  // five bands cover everything, and the a < b test drops the rest.
  const int band = (rows + int(n) - 1) / int(n);
  for (unsigned i = 1; i < n; ++i) {
    int a = int(i) * band, b = std::min(rows, a + band);
    if (a < b) threads.emplace_back(fn, a, b);
  }
  // The calling thread takes the first band itself instead of idling until the join.
  fn(0, std::min(rows, band));
  for (auto& t : threads) t.join();
}

void compose(BlendMode mode, const uint8_t* layer, qsizetype layerStride, int w, int h,
             uchar* dst, qsizetype dstStride, QImage::Format fmt, int dx, int dy,
             const QImage* coverage) {
  forRowBands(h, w, [&](int y0, int y1) {
    composeRows(mode, layer, layerStride, w, y0, y1, dst, dstStride, fmt, dx, dy, coverage);
  });
}

}  // namespace detail
}  // namespace tk

namespace tk {

// Blends an 8-bit straight RGBA layer onto a 16-bit premultiplied RGBA surface. The layer's stride
// is in bytes but the surface's is in pixels of four channels. Null buffers or empty sizes do
// nothing.
void composeDeep(BlendMode mode, const uint8_t* layer, size_t layerRowBytes, uint16_t* surface,
                 size_t surfaceRowPixels, int width, int rows) {
  if (!layer || !surface || width <= 0 || rows <= 0) return;
  detail::forRowBands(rows, width, [&](int y0, int y1) {
    constexpr float k8 = 1.f / 255.f, k16 = 1.f / 65535.f;
    const auto to16 = [](float v) { return uint16_t(std::clamp(v, 0.f, 1.f) * 65535.f + 0.5f); };
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = layer + size_t(y) * layerRowBytes;
      uint16_t* d = surface + size_t(y) * surfaceRowPixels * 4;
      for (int x = 0; x < width; ++x, s += 4, d += 4) {
        // Transparent source pixels are not skipped, unlike in composeRows, because Clear, Copy,
        // SourceIn and DestinationIn change the surface under them too.
        const float as = s[3] * k8, ab = d[3] * k16;
        const float Cs[3] = {s[0] * k8, s[1] * k8, s[2] * k8};
        const float cb[3] = {d[0] * k16, d[1] * k16, d[2] * k16};
        float co[3], ao;
        for (int k = 0; k < 3; ++k) {
          // The layer's colour is premultiplied here, so the cases below work on two premultiplied
          // values.
          const float cs = Cs[k] * as;
          switch (mode) {
            case BlendMode::Clear: co[k] = 0; break;
            case BlendMode::Copy: co[k] = cs; break;
            case BlendMode::SourceIn: co[k] = cs * ab; break;
            case BlendMode::SourceOut: co[k] = cs * (1 - ab); break;
            case BlendMode::SourceAtop: co[k] = cs * ab + cb[k] * (1 - as); break;
            case BlendMode::DestinationOver: co[k] = cb[k] + cs * (1 - ab); break;
            case BlendMode::DestinationIn: co[k] = cb[k] * as; break;
            case BlendMode::DestinationOut: co[k] = cb[k] * (1 - as); break;
            case BlendMode::DestinationAtop: co[k] = cb[k] * as + cs * (1 - ab); break;
            case BlendMode::XOR: co[k] = cs * (1 - ab) + cb[k] * (1 - as); break;
            case BlendMode::PlusLighter: co[k] = std::min(1.f, cs + cb[k]); break;
            case BlendMode::PlusDarker:
              co[k] = std::max(0.f, std::min(1.f, as + ab) - (as - cs) - (ab - cb[k]));
              break;
            default: co[k] = cs + cb[k] * (1 - as); break;  // normal; the blend modes below
          }
        }
        // Alpha needs its own switch because its formula does not follow from the colour's:
        // SourceAtop mixes the colours but keeps the backdrop's alpha.
        switch (mode) {
          case BlendMode::Clear: ao = 0; break;
          case BlendMode::Copy: case BlendMode::DestinationAtop: ao = as; break;
          case BlendMode::SourceIn: case BlendMode::DestinationIn: ao = as * ab; break;
          case BlendMode::SourceOut: ao = as * (1 - ab); break;
          case BlendMode::SourceAtop: ao = ab; break;
          case BlendMode::DestinationOut: ao = ab * (1 - as); break;
          case BlendMode::XOR: ao = as + ab - 2 * as * ab; break;
          case BlendMode::PlusLighter: case BlendMode::PlusDarker: ao = std::min(1.f, as + ab); break;
          default: ao = as + ab * (1 - as); break;
        }
        // Relies on the enum order: the modes after Normal and before Clear are the ones with a
        // blend function. A new blend mode must be placed in that range to be handled.
        const bool separate = mode != BlendMode::Normal && int(mode) < int(BlendMode::Clear);
        // If either alpha is zero the blended share as * ab vanishes, and the source-over colour
        // already in co is the right result; the test also guards the division by ab.
        if (separate && as > 0 && ab > 0) {
          const detail::RGB Cb{std::min(cb[0] / ab, 1.f), std::min(cb[1] / ab, 1.f), std::min(cb[2] / ab, 1.f)};
          const detail::RGB B = detail::blend(mode, Cb, detail::RGB{Cs[0], Cs[1], Cs[2]});
          const float both = as * ab;
          co[0] = Cs[0] * as * (1 - ab) + cb[0] * (1 - as) + both * B.r;
          co[1] = Cs[1] * as * (1 - ab) + cb[1] * (1 - as) + both * B.g;
          co[2] = Cs[2] * as * (1 - ab) + cb[2] * (1 - as) + both * B.b;
        }
        const uint16_t a16 = to16(ao);
        d[3] = a16;
        // Keep the premultiplied invariant colour <= alpha after rounding.
        for (int k = 0; k < 3; ++k) d[k] = std::min(to16(co[k]), a16);
      }
    }
  });
}

}  // namespace tk
