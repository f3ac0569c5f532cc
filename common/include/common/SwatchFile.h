// Swatch files (".aco"): the reader of both sections and the version-2 writer.
//
// Layout, all big-endian: a header (16-bit version, 16-bit count) and count colour
// records. A version-1 record is 10 bytes: colour-space code and four 16-bit values. A
// version-2 record is the same 10 bytes followed by a name: a 32-bit length in UTF-16 units
// that counts a terminating zero unit, then the units. A version-1 section may be followed
// by a version-2 section that repeats its colours with names; a file may also be a
// version-2 section alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/SwatchEntry.h"

namespace common {

// Reads a whole swatch file held in memory into a new list of at most `room` entries (the
// list's capacity less the rows it keeps in front, for an append).
//
// A version-1 section gives entries named by the hex code of their colours' high bytes;
// a version-2 section behind it replaces them from the first on, and it is still found
// when `room` left version-1 records out. A name is read whole whatever its length field
// says, and kept to its first 255 characters; a name whose length field leaves out the
// terminating zero is read whole as well. A file shorter than its counts and lengths gives
// the entries that are whole and the status truncated.
SwatchReadResult readSwatchFile(std::span<const uint8_t> data, size_t room = kSwatchListCapacity);

// One row of a list as the writer takes it.
struct SwatchRGB {
  std::string name;  // UTF-8
  uint16_t red = 0, green = 0, blue = 0;
  friend bool operator==(const SwatchRGB&, const SwatchRGB&) = default;
};

// Writes rows as a version-2 swatch stream: header 0, 2, count; per row the RGB record
// (code 0, red, green, blue, 0), the name's length in UTF-16 units plus one, the units and
// the zero terminator. Names are written to at most 255 characters; at most 65,535 rows
// fit a header and the rest are not written.
std::vector<uint8_t> writeSwatchFile(std::span<const SwatchRGB> rows);

// The six characters naming a version-1 colour: the upper-case hex of the high bytes of
// red, green and blue.
std::string swatchHexName(uint16_t red, uint16_t green, uint16_t blue);

}  // namespace common
