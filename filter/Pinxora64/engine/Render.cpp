// Per-pixel renderers: nearest colour, error diffusion, and the canvas operations of the
// coverage composites (a solid colour drawn through a coverage plane).
#include "EngineKernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace pxe {

namespace {
// Squared RGB distances of integer samples are exact in single precision and distinct
// integers below 2^18 have distinct roots, so comparing them chooses what comparing the
// Euclidean distances chooses.
struct Nearest {
    const FoundColorEntry* colors;
    int count;
    int rgb[kMaxColors][3];
    std::vector<uint8_t> memo;  // 24-bit colour -> index + 1, 0 when not yet known
    Nearest(const FoundColorEntry* c, int n, bool useMemo) : colors(c), count(std::clamp(n, 0, kMaxColors)) {
        for (int i = 0; i < count; ++i) rgb[i][0] = c[i].red, rgb[i][1] = c[i].green, rgb[i][2] = c[i].blue;
        if (useMemo) memo.assign(size_t(1) << 24, 0);
    }
    int slow(int r, int g, int b) const {
        int best = 0;
        long bestD = -1;
        for (int i = 0; i < count; ++i) {
            const long dr = r - rgb[i][0], dg = g - rgb[i][1], db = b - rgb[i][2];
            const long d = dr * dr + dg * dg + db * db;
            if (bestD < 0 || d < bestD) bestD = d, best = i;
        }
        return best;
    }
    int operator()(int r, int g, int b) {
        if (memo.empty()) return slow(r, g, b);
        uint8_t& m = memo[(size_t(r) << 16) | (size_t(g) << 8) | size_t(b)];
        if (!m) m = static_cast<uint8_t>(slow(r, g, b) + 1);
        return m - 1;
    }
};

inline uint8_t premultiply(uint8_t c, uint8_t a) {
    return a == 255 ? c : static_cast<uint8_t>((c * a + 127) / 255);
}
}  // namespace

int nearestColor(const FoundColorEntry* colors, int count, float r, float g, float b) {
    float best = 1000000.0f;
    int k = 0;
    for (int i = 0; i < std::clamp(count, 0, kMaxColors); ++i) {
        const float d0 = r - static_cast<float>(colors[i].red), d1 = g - static_cast<float>(colors[i].green),
                    d2 = b - static_cast<float>(colors[i].blue);
        const float d = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
        if (d < best) best = d, k = i;
    }
    return k;
}

RenderColors makeRenderColors(const PinxoraStateRecord& s, const VariantColorTable& table, int variant) {
    RenderColors rc{};
    rc.found = s.foundColors;
    rc.count = std::clamp<int>(s.colorCount, 0, kMaxColors);
    variant = std::clamp(variant, 0, kVariantCount - 1);
    for (int c = 0; c < kMaxColors; ++c) {
        const RGBColor& e = table.at(variant, c);
        rc.out[c][0] = static_cast<uint8_t>(e.red >> 8);
        rc.out[c][1] = static_cast<uint8_t>(e.green >> 8);
        rc.out[c][2] = static_cast<uint8_t>(e.blue >> 8);
        rc.visible[c] = s.foundColors[c].visible != 0;
    }
    return rc;
}

static void writePixel(const RenderColors& rc, int k, uint8_t workAlpha, bool small, uint8_t* o) {
    const bool vis = rc.count > 0 && rc.visible[k];
    uint8_t r = 255, g = 255, b = 255;
    if (vis) r = rc.out[k][0], g = rc.out[k][1], b = rc.out[k][2];
    const uint8_t a = small ? (vis ? 255 : 0) : workAlpha;
    o[0] = premultiply(r, a);
    o[1] = premultiply(g, a);
    o[2] = premultiply(b, a);
    o[3] = a;
}

void renderFlat(const RenderColors& rc, const uint8_t* rgba, int w, int h, uint8_t* out, bool small) {
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h;
    Nearest nearest(rc.found, rc.count, n > 65536);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = rgba + 4 * i;
        const int k = rc.count > 0 ? nearest(p[0], p[1], p[2]) : 0;
        writePixel(rc, k, p[3], small, out + 4 * i);
    }
}

static inline uint8_t cof(float v) {
    if (v < 0.0f) return 0;
    if (v > 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

static inline void difuseError(uint8_t* px, uint8_t weight, const float e[3]) {
    for (int k = 0; k < 3; ++k) px[k] = cof(static_cast<float>(weight) * e[k] + static_cast<float>(px[k]));
}

void renderDither(const RenderColors& rc, const uint8_t* rgba, int w, int h, uint8_t* out, bool small) {
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h;
    std::memcpy(out, rgba, 4 * n);
    Nearest nearest(rc.found, rc.count, n > 65536);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = out + 4 * (static_cast<size_t>(y) * w + x);
            const int k = rc.count > 0 ? nearest(p[0], p[1], p[2]) : 0;
            if (rc.count > 0) {
                const FoundColorEntry& f = rc.found[k];
                const float e[3] = {static_cast<float>(p[0] - static_cast<int>(f.red)) / 16.0f,
                                    static_cast<float>(p[1] - static_cast<int>(f.green)) / 16.0f,
                                    static_cast<float>(p[2] - static_cast<int>(f.blue)) / 16.0f};
                if (x + 1 < w) difuseError(p + 4, 7, e);
                if (y + 1 < h) {
                    uint8_t* below = p + 4 * static_cast<size_t>(w);
                    if (x + 1 < w) difuseError(below + 4, 1, e);
                    if (x >= 1) difuseError(below - 4, 3, e);
                    difuseError(below, 5, e);
                }
            }
            writePixel(rc, k, rgba[4 * (static_cast<size_t>(y) * w + x) + 3], small, p);
        }
    }
}

void fillPremultiplied(uint8_t* canvas, size_t pixels, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t px[4] = {premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
    for (size_t i = 0; i < pixels; ++i) std::memcpy(canvas + 4 * i, px, 4);
}

namespace {
// One covered pixel (plane value m < 255) drawn with s = colour x 255.
inline void drawPixel(uint8_t* d, uint8_t m, const float s[3], float alpha, Blend blend) {
    const float sa = alpha * static_cast<float>(255 - m) / 255.0f;
    const float da = d[3] / 255.0f;
    for (int k = 0; k < 3; ++k) {
        const float dp = d[k];
        float v;
        if (blend == Blend::Multiply) {
            // Premultiplied separable multiply: S(1 - Da) + D(1 - Sa) + S D.
            const float sp = s[k] * sa;
            v = sp * (1.0f - da) + dp * (1.0f - sa) + sp * dp / 255.0f;
        } else {
            v = s[k] * sa + dp * (1.0f - sa);
        }
        d[k] = static_cast<uint8_t>(std::min(255.0f, v + 0.5f));
    }
    d[3] = static_cast<uint8_t>(std::min(255.0f, 255.0f * sa + d[3] * (1.0f - sa) + 0.5f));
}

// Calls draw(i, value) for every pixel the plane covers at least partly, in order.
// Uncovered pixels draw nothing: eight at a time where the plane leaves them all.
template <class Draw>
inline void forEachCovered(const uint8_t* plane, size_t pixels, Draw&& draw) {
    for (size_t i = 0; i < pixels; ++i) {
        if ((i & 7) == 0 && i + 8 <= pixels) {
            uint64_t word;
            std::memcpy(&word, plane + i, 8);
            if (word == ~uint64_t{0}) {
                i += 7;
                continue;
            }
        }
        const uint8_t m = plane[i];
        if (m != 255) draw(i, m);
    }
}
}  // namespace

void drawThroughPlane(uint8_t* canvas, size_t pixels, const uint8_t* plane, const float rgb[3], float alpha,
                      Blend blend) {
    const float s[3] = {rgb[0] * 255.0f, rgb[1] * 255.0f, rgb[2] * 255.0f};
    forEachCovered(plane, pixels, [&](size_t i, uint8_t m) { drawPixel(canvas + 4 * i, m, s, alpha, blend); });
}

void drawPatternThroughPlane(uint8_t* canvas, int w, int h, const uint8_t* tile, const uint8_t* plane,
                             const float rgb[3], float alpha) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const uint8_t m = plane[i];
            if (m == 255) continue;
            const uint8_t* t = tile + 4 * ((y % 16) * 16 + (x % 16));
            const float cov = static_cast<float>(255 - m) / 255.0f;
            uint8_t* d = canvas + 4 * i;
            for (int k = 0; k < 3; ++k) {
                const float src = rgb[k] * 255.0f * alpha + t[k] * (1.0f - alpha);  // wash over the tile
                d[k] = static_cast<uint8_t>(std::min(255.0f, src * cov + d[k] * (1.0f - cov) + 0.5f));
            }
            d[3] = static_cast<uint8_t>(std::min(255.0f, 255.0f * cov + d[3] * (1.0f - cov) + 0.5f));
        }
    }
}

void compositePlanes(uint8_t* canvas, size_t pixels, const PlaneDraw* draws, int count, uint8_t background,
                     bool overWhite) {
    // Each pixel goes through the same operations as drawing the planes one after another
    // over the whole canvas, but a stretch of the canvas stays in the cache for all planes.
    // The first colour drawn on a pixel meets the background, so its result depends on the
    // plane value alone: it is taken from a table made by the drawing itself, one pixel of
    // background for each of the 255 values.
    std::vector<std::array<uint8_t, 4 * 256>> first(static_cast<size_t>(std::max(count, 0)));
    for (int c = 0; c < count; ++c) {
        uint8_t values[256];
        for (int m = 0; m < 256; ++m) values[m] = static_cast<uint8_t>(m);
        auto& t = first[c];
        std::memset(t.data(), background, t.size());
        drawThroughPlane(t.data(), 256, values, draws[c].rgb, 1.0f, draws[c].blend);
    }
    constexpr size_t kChunk = 2048;
    uint8_t drawn[kChunk];  // whether a colour was drawn on the pixel yet
    for (size_t at = 0; at < pixels; at += kChunk) {
        const size_t n = std::min(kChunk, pixels - at);
        uint8_t* chunk = canvas + 4 * at;
        std::memset(chunk, background, 4 * n);
        std::memset(drawn, 0, n);
        for (int c = 0; c < count; ++c) {
            const uint8_t* plane = draws[c].plane + at;
            const uint8_t* table = first[c].data();
            const float sc[3] = {draws[c].rgb[0] * 255.0f, draws[c].rgb[1] * 255.0f, draws[c].rgb[2] * 255.0f};
            const Blend blend = draws[c].blend;
            forEachCovered(plane, n, [&](size_t i, uint8_t m) {
                if (!drawn[i]) {
                    std::memcpy(chunk + 4 * i, table + 4 * m, 4);
                    drawn[i] = 1;
                } else {
                    drawPixel(chunk + 4 * i, m, sc, 1.0f, blend);
                }
            });
        }
        if (overWhite) flattenOverWhite(chunk, n);
    }
}

void flattenOverWhite(uint8_t* canvas, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* d = canvas + 4 * i;
        const int rest = 255 - d[3];
        for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min(255, d[k] + rest));
        d[3] = 255;
    }
}

}  // namespace pxe
