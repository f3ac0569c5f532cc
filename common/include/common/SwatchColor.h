// Turning a neutral swatch entry into the 16-bit red, green and blue a swatch list stores.
// A pure function: the host's colour conversion and the colour-book lookup are handed in,
// so the filter's and the picker's lists, and tests, use one rule.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/SwatchEntry.h"

namespace common {

// Colour spaces of the host's colour conversion.
namespace host_space {
inline constexpr int16_t rgb = 0;
inline constexpr int16_t hsb = 1;
inline constexpr int16_t cmyk = 2;
inline constexpr int16_t lab = 3;
inline constexpr int16_t gray = 4;
}  // namespace host_space

// The host's colour conversion: converts values in place, in the host's 8-bit ranges (hue
// 0..359), from one space to another; false when the host reports an error.
using HostColorConverter = std::function<bool(int16_t fromSpace, int16_t toSpace, std::array<int16_t, 4>& values)>;

// 8-bit red, green and blue of a colour-book colour named by a swatch-file record (its
// colour-space code and its 6-byte code), or none when it cannot be found.
using BookColorResolver = std::function<std::optional<std::array<uint8_t, 3>>(uint16_t colorSpace, const std::array<char, 6>& code)>;

struct SwatchColorServices {
  HostColorConverter convert;   // none: no colour needing the host converts
  BookColorResolver bookColor;  // none: no book colour is found
};

struct SwatchRecordColor {
  uint16_t red = 0, green = 0, blue = 0;
  // false when the colour could not be worked out (a book colour not found, a colour
  // space the reader does not know, the host's conversion failing); the colour is black.
  bool resolved = false;
  friend bool operator==(const SwatchRecordColor&, const SwatchRecordColor&) = default;
};

// Whether a swatch-file colour-space code names a colour of a colour book.
bool isBookColorSpace(uint16_t colorSpace);

// The list colour of an entry:
// - version 1: the first three values as they stand, whatever the colour space says;
// - RGB records: the first three values as they stand;
// - HSB, CMYK, Lab and grey records: scaled into the host's 8-bit ranges, converted to RGB
//   by the host, then x 256 behind a version-1 section and x 255 in a file that begins
//   with version 2;
// - colour-book records behind a version-1 section: the book's RGB x 256 (a file that
//   begins with version 2 has no book colours);
// - whole colour books: RGB components x 256, CMYK and Lab converted by the host, x 256.
SwatchRecordColor swatchRecordColor(const SwatchEntry& entry, const SwatchColorServices& services);

}  // namespace common
