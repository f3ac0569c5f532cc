// Colour spaces and colour matching through lcms2.
#include <algorithm>
#include <cstring>
#include <deque>
#include <tuple>

#include <foundation/Sizes.h>

#include "gfx/GfxInternal.h"

namespace tk {
namespace {

std::shared_ptr<const detail::ColorSpaceData> makeDevice() {
  auto d = std::make_shared<detail::ColorSpaceData>();
  d->device = true;
  d->rgb = true;
  d->profile = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  if (d->profile && cmsSaveProfileToMem(d->profile, nullptr, &n) && n > 0) {
    d->icc.resize(n);
    cmsSaveProfileToMem(d->profile, d->icc.data(), &n);
  }
  d->description = "Device RGB";
  return d;
}

const std::shared_ptr<const detail::ColorSpaceData>& deviceData() {
  static const auto d = makeDevice();
  return d;
}

std::string describe(cmsHPROFILE p) {
  wchar_t buf[256] = {};
  cmsUInt32Number n = cmsGetProfileInfo(p, cmsInfoDescription, "en", "US", buf, sizeof buf);
  std::string out;
  for (cmsUInt32Number i = 0; i < n / sizeof(wchar_t) && buf[i]; ++i)
    out += buf[i] < 128 ? char(buf[i]) : '?';
  return out;
}

}  // namespace

ColorSpace::ColorSpace() : d_(deviceData()) {}
ColorSpace ColorSpace::deviceRGB() { return ColorSpace(); }

ColorSpace ColorSpace::fromICC(const void* data, size_t size) {
  // An ICC header alone is 128 bytes; anything shorter cannot be a profile.
  if (!data || size < 132 || size > (size_t(1) << 30)) return ColorSpace(nullptr);
  cmsHPROFILE p = cmsOpenProfileFromMem(data, cmsUInt32Number(size));
  if (!p) return ColorSpace(nullptr);
  auto d = std::make_shared<detail::ColorSpaceData>();
  d->profile = p;
  d->icc.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  // RGBA pixels need an RGB profile that can be used as both source and destination.
  d->rgb = cmsGetColorSpace(p) == cmsSigRgbData &&
           cmsIsIntentSupported(p, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) &&
           cmsIsIntentSupported(p, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT);
  d->description = describe(p);
  return ColorSpace(std::move(d));
}

ColorSpace ColorSpace::fromICCOrDeviceRGB(const void* data, size_t size) {
  ColorSpace s = fromICC(data, size);
  if (s.isNull() || !s.canBackRGBA()) return deviceRGB();
  return s;
}

bool ColorSpace::isDeviceRGB() const { return d_ && d_->device; }
bool ColorSpace::canBackRGBA() const { return d_ && d_->rgb; }
std::vector<uint8_t> ColorSpace::iccData() const { return d_ ? d_->icc : std::vector<uint8_t>{}; }
std::string ColorSpace::description() const { return d_ ? d_->description : std::string(); }

bool operator==(const ColorSpace& a, const ColorSpace& b) {
  if (a.d_ == b.d_) return true;
  if (!a.d_ || !b.d_) return false;
  if (a.d_->device != b.d_->device) return false;
  return a.d_->device || a.d_->icc == b.d_->icc;
}

namespace detail {

namespace {

using Transform = std::shared_ptr<void>;  // a cmsHTRANSFORM, deleted with its last user

// A few transforms are kept (documents seldom bring more than one profile); a draw holds its
// own reference, so dropping one from the cache never pulls it from under a conversion.
struct TransformCache {
  static constexpr size_t kMax = 8;
  std::mutex m;
  std::deque<std::pair<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>, Transform>> entries;
};

Transform transformFor(const ColorSpace& from, const ColorSpace& to) {
  static TransformCache* cache = new TransformCache;  // never destroyed: images may outlive statics
  std::lock_guard lock(cache->m);
  auto key = std::make_pair(from.data()->icc, to.data()->icc);
  for (auto& [k, t] : cache->entries)
    if (k == key) return t;
  Transform t;
  if (from.canBackRGBA() && to.canBackRGBA()) {
    cmsHTRANSFORM raw = cmsCreateTransform(from.data()->profile, TYPE_RGBA_8, to.data()->profile,
                                           TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    if (raw) t = Transform(raw, [](void* p) { cmsDeleteTransform(p); });
  }
  cache->entries.emplace_back(std::move(key), t);
  if (cache->entries.size() > TransformCache::kMax) cache->entries.pop_front();
  return t;
}

}  // namespace

bool convertPixels(const ColorSpace& from, const ColorSpace& to, const uint8_t* src,
                   size_t srcStride, uint8_t* dst, size_t dstStride, int width, int height) {
  if (from.isNull() || to.isNull()) return false;
  const Transform transform = transformFor(from, to);
  if (!transform) return false;
  cmsHTRANSFORM t = transform.get();
  // Colours are matched straight: lcms2's own premultiplied 8-bit formats do not give the
  // straight colour's result. A transform may be shared between threads; large pictures are
  // converted in bands.
  forRowBands(height, width, [&](int y0, int y1) {
    std::vector<uint8_t> row(fdn::sizeOf(width, 4).saturated());
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = src + size_t(y) * srcStride;
      uint8_t* d = dst + size_t(y) * dstStride;
      for (int x = 0; x < width; ++x) {
        const unsigned a = s[4 * x + 3];
        uint8_t* r = &row[size_t(x) * 4];
        if (a == 255 || a == 0) {
          std::memcpy(r, s + 4 * x, 4);
        } else {
          for (int c = 0; c < 3; ++c) r[c] = uint8_t(std::min(255u, (s[4 * x + c] * 255u + a / 2) / a));
          r[3] = uint8_t(a);
        }
      }
      cmsDoTransform(t, row.data(), row.data(), cmsUInt32Number(width));
      for (int x = 0; x < width; ++x) {
        const uint8_t* r = &row[size_t(x) * 4];
        const unsigned a = r[3];
        if (a == 255) {
          std::memcpy(d + 4 * x, r, 4);
        } else {
          for (int c = 0; c < 3; ++c) {
            unsigned v = r[c] * a + 128;
            d[4 * x + c] = uint8_t((v + (v >> 8)) >> 8);
          }
          d[4 * x + 3] = uint8_t(a);
        }
      }
    }
  });
  return true;
}

}  // namespace detail
}  // namespace tk
