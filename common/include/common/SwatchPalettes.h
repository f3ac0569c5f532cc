// The palettes designers bring from other programs, read into the same neutral list as a
// swatch file: swatch exchange files (".ase") and GIMP palettes (".gpl", also written by
// Inkscape and Krita). Each colour becomes the entry a version-2 swatch file of the same
// colour holds (the kind the picker saves), so it takes the same colour conversions:
// - exchange RGB r, g, b (0..1): RGB r x 65535 rounded;
// - exchange CMYK (0..1, 1 full ink): CMYK (1 - c) x 65535 rounded (a swatch file's 65535 is
//   no ink);
// - exchange Lab L (0..1 for 0..100), a, b (-128..127): Lab L x 10000, a x 100, b x 100 rounded;
// - exchange grey g (0..1, 1 white): grey (1 - g) x 10000 rounded (a swatch file's grey is ink);
// - palette R G B (0..255): RGB x 257, so 255 is 65535.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/SwatchEntry.h"

namespace common {

// Layout, all big-endian: "ASEF", version 1.0 (two 16-bit words), a 32-bit block count,
// then blocks of a 16-bit type and a 32-bit length. A colour block (type 1) holds a name
// (16-bit length in UTF-16 units counting a terminating zero, then the units), a
// four-byte model ("RGB ", "CMYK", "LAB ", "Gray"), one 32-bit float per component and a
// 16-bit colour type. Group blocks (0xC001 start, 0xC002 end) are stepped over, so the
// colours of every group follow one another in file order; so are blocks of other types.
SwatchReadResult readSwatchExchangeFile(std::span<const uint8_t> data, size_t room = kSwatchListCapacity);

// "GIMP Palette" on the first line; then "Name:" and "Columns:" lines, comments ("#") and
// blank lines, and one colour a line: red, green and blue 0..255 and the rest of the line
// as the name (UTF-8). A colour without a name is named by its hex code, as a version-1
// swatch file names its colours.
SwatchReadResult readGimpPalette(std::span<const uint8_t> data, size_t room = kSwatchListCapacity);

// The kind of a file a swatch list is loaded from: by its first bytes ("ASEF", "GIMP
// Palette"), else by its extension (".ase", ".gpl", any case), else a swatch file.
SwatchFileKind swatchListFileKind(std::span<const uint8_t> data, std::string_view fileName);

// Reads a file into a swatch list by its kind.
SwatchReadResult readSwatchListFile(std::span<const uint8_t> data, std::string_view fileName,
                                    size_t room = kSwatchListCapacity);

}  // namespace common
