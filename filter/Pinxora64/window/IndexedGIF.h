// Small indexed pictures drawn in code (the cursors, the palette's eyes and notes) encoded
// as GIF, the resource type the window's images are loaded as.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// GIF89a of width x height palette indices (row-major, index 0 transparent). The palette
// holds at most 256 colours; it is padded to a power of two of at least 4.
std::vector<uint8_t> encodeIndexedGIF(int width, int height, const uint8_t* indices,
                                      const std::vector<std::array<uint8_t, 3>>& palette);
