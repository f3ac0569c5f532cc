/*
 * Converts swatch names between UTF-16 and UTF-8. Both directions count code points against the
 * limit, so a surrogate pair counts once and is not split by it.
 */
#include "SwatchText.h"

#include <foundation/Utf8.h>

namespace common::detail {
namespace {
constexpr char32_t kReplacement = 0xFFFD;
}  // namespace

std::string utf8FromUtf16BE(std::span<const uint8_t> units, size_t maxChars) {
  std::string out;
  // An odd last byte is ignored.
  const size_t n = units.size() / 2;
  auto unit = [&](size_t k) { return static_cast<char16_t>((units[2 * k] << 8) | units[2 * k + 1]); };
  size_t chars = 0;
  for (size_t k = 0; k < n && chars < maxChars; ++k, ++chars) {
    const char16_t u = unit(k);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      const char16_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        fdn::appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(lo) - 0xDC00));
        ++k;
        continue;
      }
    }
    fdn::appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
  }
  return out;
}

std::vector<uint16_t> utf16FromUtf8(std::string_view text, size_t maxChars) {
  std::vector<uint16_t> out;
  size_t i = 0, chars = 0;
  while (i < text.size() && chars < maxChars) {
    // Nothing else in the loop moves i, so it relies on decodeUtf8 to advance it, for malformed
    // text too.
    const char32_t c = fdn::decodeUtf8(text, i).value_or(kReplacement);
    if (c == 0) break;
    if (c >= 0x10000) {
      // The reverse split: 0x1F600 gives D83D and DE00.
      out.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(c));
    }
    ++chars;
  }
  return out;
}

}  // namespace common::detail
