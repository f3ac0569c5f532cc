// Byte-order and hexadecimal helpers of the swatch-file and colour-book readers.
#pragma once

#include <cstdint>

namespace common {

// Writes two characters at out: the upper-case hexadecimal digits of value / 16 and of
// value mod 16. Only the low byte of value counts, so out-of-range values cannot write
// anything but two hex digits.
void SetHexValue(uint8_t* out, int16_t value);

// Swaps the two bytes of the word in place (a big-endian file word to host order on this
// little-endian platform, and back).
void SmalToBig(int16_t* word);

}  // namespace common
