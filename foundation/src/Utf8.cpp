/*
 * Converts between code points and UTF-8; decoding moves the caller's index past what it consumed,
 * or by one byte on failure, so a caller can resume at the next byte.
 */
#include "foundation/Utf8.h"

#include <cstdint>

namespace fdn {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Needs i < s.size(), since the first byte is read unchecked.
std::optional<char32_t> decodeUtf8(std::string_view s, size_t& i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    const size_t more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    // Stray continuation bytes and sequences cut off by the end stop here, before the loop reads
    // s[i + k].
    if (more == 0 || more >= s.size() - i) {
        ++i;
        return std::nullopt;
    }
    // The mask keeps the lead byte's payload: five, four or three bits for one, two or three
    // continuation bytes.
    char32_t c = b & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
        const auto t = static_cast<uint8_t>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        c = (c << 6) | (t & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, such as C0 80 giving 0 where two bytes need at least 0x80, and also
    // surrogates.
    if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += more + 1;
    return c;
}

}  // namespace fdn
