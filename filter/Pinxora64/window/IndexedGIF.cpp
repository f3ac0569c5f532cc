/*
 * Builds a complete GIF89a byte stream in memory, front to back: header, padded colour table,
 * transparency block, then the pixels as LZW codes cut into sub-blocks. The bit depth taken from
 * the palette fixes the table size, the clear and end codes and the code width, so these must
 * change together.
 */
#include "window/IndexedGIF.h"

#include <algorithm>
#include <initializer_list>

std::vector<uint8_t> encodeIndexedGIF(int width, int height, const uint8_t* indices,
                                      const std::vector<std::array<uint8_t, 3>>& palette) {
    // GIF allows no code size below 2; five colours give 3 bits and a table of 8, and growth stops
    // at 8 bits.
    int bitsPerIndex = 2;
    while ((size_t(1) << bitsPerIndex) < palette.size() && bitsPerIndex < 8) ++bitsPerIndex;
    const int tableSize = 1 << bitsPerIndex;

    std::vector<uint8_t> out;
    auto put = [&](std::initializer_list<int> bytes) { for (int b : bytes) out.push_back(uint8_t(b)); };
    auto put16 = [&](int v) { put({v & 0xff, (v >> 8) & 0xff}); };
    put({'G', 'I', 'F', '8', '9', 'a'});
    put16(width); put16(height);
    put({0x80 | ((bitsPerIndex - 1) << 4) | (bitsPerIndex - 1), 0, 0});  // global colour table
    for (int i = 0; i < tableSize; ++i) {
        const std::array<uint8_t, 3> c = i < int(palette.size()) ? palette[size_t(i)] : std::array<uint8_t, 3>{};
        put({c[0], c[1], c[2]});
    }
    put({0x21, 0xF9, 4, 0x01, 0, 0, 0, 0});  // index 0 transparent
    put({0x2C}); put16(0); put16(0); put16(width); put16(height); put({0});
    put({bitsPerIndex});  // minimum code size

    // A clear code before every second pixel keeps the code width at its minimum in every
    // decoder: no code of the table ever needs one bit more.
    const int codeWidth = bitsPerIndex + 1;
    const int clearCode = 1 << bitsPerIndex, endCode = clearCode + 1;
    std::vector<uint8_t> lzw;
    uint32_t acc = 0;
    int bits = 0;
    auto code = [&](int v) {
        acc |= uint32_t(v) << bits;
        bits += codeWidth;
        while (bits >= 8) { lzw.push_back(uint8_t(acc & 0xff)); acc >>= 8; bits -= 8; }
    };
    const size_t count = size_t(std::max(0, width)) * size_t(std::max(0, height));
    for (size_t i = 0; i < count; ++i) {
        if (i % 2 == 0) code(clearCode);
        // The mask keeps a pixel from turning into a control code: with a table of 4, index 5
        // would be the end code and becomes 1 instead.
        code(indices[i] & (tableSize - 1));
    }
    code(endCode);
    if (bits > 0) lzw.push_back(uint8_t(acc & 0xff));
    // A sub-block's length is a single byte, so 600 bytes go out as 255, 255 and 90.
    for (size_t i = 0; i < lzw.size(); i += 255) {
        const size_t n = std::min<size_t>(255, lzw.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), lzw.begin() + long(i), lzw.begin() + long(i + n));
    }
    put({0, 0x3B});
    return out;
}
