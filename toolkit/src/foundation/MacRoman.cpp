// MacRoman <-> Unicode. The upper half as the platform maps it (0xDB is the euro sign,
// 0xF0 the private-use logo character).
#include <array>

#include "toolkit/Foundation.h"

namespace tk {
namespace {

// Converts text between MacRoman bytes and UTF-8 by way of Unicode code points. Bytes below 0x80
// are the same in both; the upper 128 go through this table, indexed by byte minus 0x80 and
// searched linearly for the way back. So 0x8E gives U+00E9, written as C3 A9, and the reverse trip
// finds entry 0x0E and returns 0x8E. The table order is thus the encoding itself, and moving an
// entry changes both directions.
constexpr std::array<char16_t, 128> kUpper = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8
};

// Expects a code point up to 0x10FFFF and does not check it. Each continuation byte carries six
// bits: U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, which is C3 A9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at s[i]; advances i. Invalid sequences give nullopt and skip one byte.
std::optional<char32_t> decodeUtf8(std::string_view s, size_t& i) {
  auto b = uint8_t(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // n is the number of continuation bytes, or -1 for a byte that cannot start a sequence.
  int n = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  // The last continuation byte sits at i + n, so that index must still lie inside the string.
  if (n < 0 || i + size_t(n) >= s.size()) {
    ++i;
    return std::nullopt;
  }
  // The mask keeps the payload of the lead byte: five bits for n = 1, four for 2, three for 3.
  char32_t c = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    auto t = uint8_t(s[i + size_t(k)]);
    if ((t & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    c = (c << 6) | (t & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values beyond Unicode. C0 80 decodes to 0, below the
  // minimum 0x80 for two bytes, and is rejected.
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += size_t(n) + 1;
  return c;
}

}  // namespace

char32_t macRomanToUnicode(uint8_t byte) { return byte < 0x80 ? char32_t(byte) : char32_t(kUpper[byte - 0x80]); }

std::optional<uint8_t> unicodeToMacRoman(char32_t cp) {
  if (cp < 0x80) return uint8_t(cp);
  // The table comes before the look-alikes, so an exact match wins.
  for (size_t k = 0; k < kUpper.size(); ++k)
    if (kUpper[k] == cp) return uint8_t(0x80 + k);
  // Look-alikes the platform folds onto the same bytes.
  switch (cp) {
    case 0x2126: return 0xBD;  // ohm sign
    case 0x03BC: return 0xB5;  // Greek mu
    case 0x2206: return 0xC6;
    case 0x00A4: return 0xDB;  // the byte's meaning before the euro
    default: return std::nullopt;
  }
}

std::string macRomanToUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  for (char ch : in) appendUtf8(out, macRomanToUnicode(uint8_t(ch)));
  return out;
}

// Each invalid byte and each code point without a MacRoman byte yields one replacement. A
// truncated E2 82 therefore gives two, since decodeUtf8 skips a single byte after a failure.
std::string utf8ToMacRoman(std::string_view in, char replacement, bool* lossless) {
  std::string out;
  out.reserve(in.size());
  bool ok = true;
  for (size_t i = 0; i < in.size();) {
    auto cp = decodeUtf8(in, i);
    std::optional<uint8_t> b = cp ? unicodeToMacRoman(*cp) : std::nullopt;
    if (b) {
      out += char(*b);
    } else {
      out += replacement;
      ok = false;
    }
  }
  if (lossless) *lossless = ok;
  return out;
}

}  // namespace tk
