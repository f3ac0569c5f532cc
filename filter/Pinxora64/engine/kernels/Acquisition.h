// Decisions of the acquisition that do not need the host: the source kind, the working size
// and the sampling of the one-layer read, the blend key table and the 8-bit sample rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace pxe {

struct WorkSize {
    float scale = 1.0f;  // f
    float step = 1.0f;   // s = 1 / f
    int32_t width = 0, height = 0;
};
WorkSize workSizeFor(int32_t w, int32_t h);
// Source column (or row) of output column x of the one-layer read.
inline int32_t sampleIndex(float step, int32_t x) {
    if (x <= 0) return 0;
    return static_cast<int32_t>(step * static_cast<float>(x - 1)) + 1;
}

// Host depth sample to 8 bits: 32-bit float clamped to 0..1 then x 255; 16-bit (0..32768)
// x 10 / 1285; 8-bit as is.
inline uint8_t sampleTo8(const uint8_t* sample, int depth) {
    if (depth == 32) {
        float v;
        std::memcpy(&v, sample, 4);
        if (!(v >= 0.0f)) v = 0.0f;  // NaN too
        if (v > 1.0f) v = 1.0f;
        return static_cast<uint8_t>(v * 255.0f);
    }
    if (depth == 16) {
        uint16_t v;
        std::memcpy(&v, sample, 2);
        const uint32_t r = static_cast<uint32_t>(v) * 10u / 1285u;
        return static_cast<uint8_t>(r > 255 ? 255 : r);
    }
    return *sample;
}

// Colour planes before the transparency plane in a colour-services space (CSModeToSpace of
// the image mode): grey 1, CMYK 4, the others 3.
inline int colorPlanesOfSpace(int16_t space) { return space == 4 ? 1 : space == 2 ? 4 : 3; }

// Platform blend mode number of a layer's blend key; normal (0) for a key the table lacks.
int blendModeForKey(uint32_t key);

// Which reader the layer question leads to: kind 2 (selected layer), 4 (all layers) or 3
// (each layer one colour), from the alert's modal answer (1, 0, -1).
int sourceKindForAnswer(int answer);

// Straight RGBA of `pixels` premultiplied ones (a pixel of alpha 0 gives 0, 0, 0, 0).
void unpremultiply(const uint8_t* premultiplied, uint8_t* straight, size_t pixels);
// A pixel nobody sees (alpha 0) becomes white paper: it takes no colour's coverage.
void whitenTransparent(uint8_t* rgba, size_t pixels);
// The rows [first, end) of a premultiplied RGBA picture of `width` x `height` that hold a pixel
// of partial alpha (1..254); false when none does.
bool partlyCoveredRows(const uint8_t* rgba, int32_t width, int32_t height, int32_t& first, int32_t& end);
// Each pixel of partial alpha in `straight` (8-bit alpha kept) takes its straight colour from
// `deep`, the same composite at 16 bits (premultiplied, 0..65535); the others keep their bytes.
void takeDeepColours(uint8_t* straight, const uint16_t* deep, size_t pixels);

}  // namespace pxe
