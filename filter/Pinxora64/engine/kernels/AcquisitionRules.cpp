/*
 * Works out sizes, codes and pixel values for reading a picture in, without any shared state:
 * results depend only on the arguments, and the caller owns every buffer. Pixels are four
 * interleaved samples with alpha last. The colour passes complement each other at soft edges:
 * unpremultiply divides 8-bit colour by alpha, and takeDeepColours redoes that division from
 * 16-bit data for the pixels partlyCoveredRows looks for.
 */
#include "engine/kernels/Acquisition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pxe {

WorkSize workSizeFor(int32_t w, int32_t h) {
    WorkSize ws;
    if (w <= 0 || h <= 0) return ws;
    const float fx = 3508.0f / static_cast<float>(w);
    const float fy = 3508.0f / static_cast<float>(h);
    // The smaller ratio wins so both sides fit, and a picture within 3508 a side is never
    // enlarged: 7016 x 3508 gives scale 0.5, step 2 and 3508 x 1754.
    if (fx < 1.0f || fy < 1.0f) ws.scale = fx <= fy ? fx : fy;
    ws.step = ws.scale == 1.0f ? 1.0f : 1.0f / ws.scale;
    ws.width = static_cast<int32_t>(static_cast<float>(w) * ws.scale);
    ws.height = static_cast<int32_t>(static_cast<float>(h) * ws.scale);
    // A very long strip keeps a pixel a side: its short side would otherwise truncate to 0.
    ws.width = std::clamp(ws.width, 1, 3508);
    ws.height = std::clamp(ws.height, 1, 3508);
    return ws;
}

static constexpr uint32_t fc(const char (&s)[5]) {
    // The first character lands in the top byte, so "Nrml" is 0x4E726D6C; going through uint8_t
    // stops a negative char from setting the bits above its own.
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

int blendModeForKey(uint32_t key) {
    struct Entry { uint32_t key; int mode; };
    static constexpr Entry table[] = {
        {fc("Nrml"), 0},  {fc("Mltp"), 1},  {fc("Scrn"), 2},  {fc("Ovrl"), 3},  {fc("Drkn"), 4},
        {fc("Lghn"), 5},  {fc("CDdg"), 6},  {fc("CBrn"), 7},  {fc("SftL"), 8},  {fc("HrdL"), 9},
        {fc("Dfrn"), 10}, {fc("Xclu"), 11}, {fc("H   "), 12}, {fc("Str "), 13}, {fc("colr"), 14},
        {fc("Lmns"), 15}, {fc("Dslv"), 16}, {fc("hMix"), 17}, {fc("lddg"), 18}, {fc("Bhnd"), 19},
        {fc("vLit"), 22}, {fc("plit"), 26}, {fc("lLit"), 27},
    };
    for (const auto& e : table)
        if (e.key == key) return e.mode;
    return 0;
}

int sourceKindForAnswer(int answer) {
    if (answer == 0) return 4;
    if (answer == -1) return 3;
    return 2;
}

void unpremultiply(const uint8_t* premultiplied, uint8_t* straight, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = premultiplied + 4 * i;
        uint8_t* o = straight + 4 * i;
        const unsigned a = p[3];
        // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap
        // handles a colour larger than its alpha.
        for (int k = 0; k < 3; ++k)
            o[k] = a == 255 ? p[k] : a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (p[k] * 255u + a / 2) / a));
        o[3] = p[3];
    }
}

void whitenTransparent(uint8_t* rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i)
        if (rgba[4 * i + 3] == 0) std::memset(rgba + 4 * i, 255, 3);
}

bool partlyCoveredRows(const uint8_t* rgba, int32_t width, int32_t height, int32_t& first, int32_t& end) {
    first = end = 0;
    const size_t w = static_cast<size_t>(std::max(width, 0));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba + 4 * w * static_cast<size_t>(y);
        bool partial = false;
        // Subtracting 1 wraps alpha 0 to 255 and turns 255 into 254, so one comparison rejects
        // both and accepts 1..254.
        for (size_t x = 0; x < w && !partial; ++x) partial = static_cast<uint8_t>(row[4 * x + 3] - 1) < 254;
        if (!partial) continue;
        if (end == 0) first = y;
        end = y + 1;
    }
    return end > first;
}

void takeDeepColours(uint8_t* straight, const uint16_t* deep, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* o = straight + 4 * i;
        const uint16_t* d = deep + 4 * i;
        // The deep alpha is tested as well because it is the divisor below.
        if (o[3] == 0 || o[3] == 255 || d[3] == 0) continue;
        for (int k = 0; k < 3; ++k)
            o[k] = static_cast<uint8_t>(std::min<uint32_t>(255u, (d[k] * 255u + d[3] / 2u) / d[3]));
    }
}

}  // namespace pxe
