/*
 * Turns a swatch entry into the RGB colour of a list record. The entry's origin decides how its
 * values are read: version 1 values are taken as RGB as they stand, colour book values as 8-bit
 * numbers, and version 2 values by the scale of their colour space. Spaces other than RGB go
 * through the convert service, whose 8-bit answer is widened to 16 bits. A colour that cannot be
 * worked out comes back as a default record.
 */
#include "common/SwatchColor.h"

#include <algorithm>

namespace common {
namespace {

// Clamping first keeps the product within 16 bits: 255 gives 65280 with factor 256 and 65025 with
// factor 255.
uint16_t stored(int v, int factor) { return static_cast<uint16_t>(std::clamp(v, 0, 255) * factor); }

SwatchRecordColor hostRGB(int16_t fromSpace, std::array<int16_t, 4> values, int factor,
                          const SwatchColorServices& services) {
  // The converted colour is read back from the same array the source values went in by; an unset
  // service or a failed conversion ends in the default record.
  if (!services.convert || !services.convert(fromSpace, host_space::rgb, values)) return {};
  return {stored(values[0], factor), stored(values[1], factor), stored(values[2], factor), true};
}

// Book components are not rescaled before conversion, unlike those of version 2 entries: an RGB
// value of 128 is stored as 32768.
SwatchRecordColor bookColor(const SwatchEntry& entry, const SwatchColorServices& services) {
  constexpr int kFactor = 256;
  const auto& c = entry.values;
  switch (entry.colorSpace) {
    case swatch_space::rgb:
      return {stored(c[0], kFactor), stored(c[1], kFactor), stored(c[2], kFactor), true};
    case swatch_space::cmyk:
      return hostRGB(host_space::cmyk,
                     {static_cast<int16_t>(c[0]), static_cast<int16_t>(c[1]), static_cast<int16_t>(c[2]),
                      static_cast<int16_t>(c[3])},
                     kFactor, services);
    case swatch_space::lab:
      return hostRGB(host_space::lab,
                     {static_cast<int16_t>(c[0]), static_cast<int16_t>(c[1]), static_cast<int16_t>(c[2]), 0},
                     kFactor, services);
    default:
      return {};
  }
}

}  // namespace

bool isBookColorSpace(uint16_t colorSpace) {
  switch (colorSpace) {
    case 3: case 4: case 5: case 6: case 10: case 11: case 3000: case 3022: case 3032:
      return true;
    default:
      // Both ends of the run count: 3060 and 3068 are in, 3059 and 3069 are not.
      return colorSpace >= 3060 && colorSpace <= 3068;
  }
}

SwatchRecordColor swatchRecordColor(const SwatchEntry& entry, const SwatchColorServices& services) {
  const auto& v = entry.values;
  // The colour space field is not looked at here, so a version 1 record in another space is still
  // shown as RGB.
  if (entry.origin == SwatchOrigin::version1) return {v[0], v[1], v[2], true};
  if (entry.origin == SwatchOrigin::colorBook) return bookColor(entry, services);

  const bool behindVersion1 = entry.origin == SwatchOrigin::version2AfterVersion1;
  const int factor = behindVersion1 ? 256 : 255;
  // Scaled into the host's 8-bit ranges; unsigned values stay in range by their scale, the
  // signed Lab values of a damaged file are held to it.
  auto scaled = [](uint32_t value, uint32_t range, uint32_t max) {
    // Multiplying before dividing keeps the precision, and 65535 * 359 still fits 32 bits. The
    // division truncates: 32768 on a range of 255 gives 127. The cap matters for grey, where a
    // value of 20000 would give 510.
    return static_cast<int16_t>(std::min<uint32_t>(value * range / max, range));
  };
  switch (entry.colorSpace) {
    case swatch_space::rgb:
      return {v[0], v[1], v[2], true};
    case swatch_space::hsb:
      return hostRGB(host_space::hsb, {scaled(v[0], 359, 65535), scaled(v[1], 255, 65535), scaled(v[2], 255, 65535), 0},
                     factor, services);
    case swatch_space::cmyk:
      return hostRGB(host_space::cmyk,
                     {scaled(v[0], 255, 65535), scaled(v[1], 255, 65535), scaled(v[2], 255, 65535),
                      scaled(v[3], 255, 65535)},
                     factor, services);
    case swatch_space::lab: {
      // Lightness 0 to 10000 becomes 0 to 255, so 5000 gives 127. The a and b values are
      // hundredths from -12800 to 12700, shifted to 0 to 255, so 0 gives 128. The casts restore
      // the sign lost in the unsigned fields.
      const int l = static_cast<int16_t>(v[0]) * 255 / 10000;
      const int a = (static_cast<int16_t>(v[1]) + 12800) / 100;
      const int b = (static_cast<int16_t>(v[2]) + 12800) / 100;
      return hostRGB(host_space::lab,
                     {static_cast<int16_t>(std::clamp(l, 0, 255)), static_cast<int16_t>(std::clamp(a, 0, 255)),
                      static_cast<int16_t>(std::clamp(b, 0, 255)), 0},
                     factor, services);
    }
    case swatch_space::gray:
      // The file's grey is ink: 0 is white and 10000 black, the host's grey level the reverse.
      return hostRGB(host_space::gray, {static_cast<int16_t>(255 - scaled(v[0], 255, 10000)), 0, 0, 0}, factor, services);
    default:
      break;
  }
  // A file that begins with version 2 names no book colours.
  if (behindVersion1 && isBookColorSpace(entry.colorSpace) && services.bookColor) {
    if (auto rgb = services.bookColor(entry.colorSpace, entry.bookCode))
      return {stored((*rgb)[0], 256), stored((*rgb)[1], 256), stored((*rgb)[2], 256), true};
  }
  return {};
}

}  // namespace common
