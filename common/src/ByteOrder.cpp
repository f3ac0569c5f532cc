/*
 * Writes low bytes as hex digits and byte-swaps 16-bit words in place.
 */
#include "common/ByteOrder.h"

namespace common {

void SetHexValue(uint8_t* out, int16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The high byte is dropped: 0x12AB gives AB, with no terminator.
  const unsigned v = static_cast<uint16_t>(value) & 0xFFu;
  out[0] = static_cast<uint8_t>(kDigits[v / 16]);
  out[1] = static_cast<uint8_t>(kDigits[v % 16]);
}

void SmalToBig(int16_t* word) {
  // Unsigned, so the right shift brings in no sign bits.
  const auto u = static_cast<uint16_t>(*word);
  *word = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

}  // namespace common
