#include "SwatchText.h"

#include <foundation/Utf8.h>

namespace common::detail {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Next code point of UTF-8 text at i; advances i over it (one byte for a malformed one).
char32_t nextUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t c = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}

}  // namespace

std::string utf8FromUtf16BE(std::span<const uint8_t> units, size_t maxChars) {
  std::string out;
  const size_t n = units.size() / 2;
  auto unit = [&](size_t k) { return static_cast<char16_t>((units[2 * k] << 8) | units[2 * k + 1]); };
  size_t chars = 0;
  for (size_t k = 0; k < n && chars < maxChars; ++k, ++chars) {
    const char16_t u = unit(k);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      const char16_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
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
    const char32_t c = nextUtf8(text, i);
    if (c == 0) break;
    if (c >= 0x10000) {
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
