// Per-pixel renderers: nearest colour, error diffusion, and the canvas operations of the
// coverage composites (a solid colour drawn through a coverage plane).
#include "engine/kernels/EngineKernels.h"
#include "engine/kernels/Bands.h"

#include <foundation/Cpu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pxe {

namespace {
// Squared RGB distances of integer samples are exact in single precision and distinct
// integers below 2^18 have distinct roots, so comparing them chooses what comparing the
// Euclidean distances chooses.
struct Nearest {
    const FoundColorEntry* colors;
    int count;
    int rgb[kMaxColors][3];
    // 24-bit colour -> index + 1, 0 when not yet known. The bands of a picture share it: a byte
    // is read and written whole (relaxed atomics) and holds 0 or the one answer for its colour.
    std::vector<uint8_t> memo;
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
        uint8_t* m = &memo[(size_t(r) << 16) | (size_t(g) << 8) | size_t(b)];
        uint8_t v = __atomic_load_n(m, __ATOMIC_RELAXED);
        if (!v) {
            v = static_cast<uint8_t>(slow(r, g, b) + 1);
            __atomic_store_n(m, v, __ATOMIC_RELAXED);
        }
        return v - 1;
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

static void writePixel(const RenderColors& rc, int k, uint8_t workAlpha, bool small, bool opaque, uint8_t* o) {
    const bool vis = rc.count > 0 && rc.visible[k];
    uint8_t r = 255, g = 255, b = 255;
    if (vis) r = rc.out[k][0], g = rc.out[k][1], b = rc.out[k][2];
    const uint8_t a = small ? (vis ? 255 : 0) : opaque ? 255 : workAlpha;
    o[0] = premultiply(r, a);
    o[1] = premultiply(g, a);
    o[2] = premultiply(b, a);
    o[3] = a;
}

// Rows [y0, y1) of a w-wide picture, each pixel by itself: bands of rows on the workers.
static void flatRows(const RenderColors& rc, Nearest& nearest, const uint8_t* rgba, int w, long y0, long y1,
                     uint8_t* out, bool small, bool opaque) {
    forBands(y0, y1, std::max(1, 16384 / w), [&](long b0, long b1) {
        for (size_t i = static_cast<size_t>(b0) * w; i < static_cast<size_t>(b1) * w; ++i) {
            const uint8_t* p = rgba + 4 * i;
            const int k = rc.count > 0 ? nearest(p[0], p[1], p[2]) : 0;
            writePixel(rc, k, p[3], small, opaque, out + 4 * (i - static_cast<size_t>(y0) * w));
        }
    });
}

void renderFlat(const RenderColors& rc, const uint8_t* rgba, int w, int h, uint8_t* out, bool small, bool opaque) {
    if (w <= 0 || h <= 0) return;
    Nearest nearest(rc.found, rc.count, static_cast<size_t>(w) * h > 65536);
    flatRows(rc, nearest, rgba, w, 0, h, out, small, opaque);
}

static inline uint8_t cof(float v) {
    if (v < 0.0f) return 0;
    if (v > 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

static inline void difuseError(uint8_t* px, uint8_t weight, const float e[3]) {
    for (int k = 0; k < 3; ++k) px[k] = cof(static_cast<float>(weight) * e[k] + static_cast<float>(px[k]));
}

// Each pixel's error goes to the next pixel of its row and to three of the next row, so a
// pixel waits for the one before it: this stays on one thread.
// One row: `row` holds the picture's colours with the errors of the rows above already in
// them and becomes the rendered row; `below` (null on the last row) takes this row's errors.
// `alpha` is the row's work alpha.
static void ditherRow(const RenderColors& rc, Nearest& nearest, const uint8_t* alpha, int w, uint8_t* row,
                      uint8_t* below, bool small, bool opaque) {
    for (int x = 0; x < w; ++x) {
        uint8_t* p = row + 4 * static_cast<size_t>(x);
        const int k = rc.count > 0 ? nearest(p[0], p[1], p[2]) : 0;
        const uint8_t workAlpha = alpha[4 * static_cast<size_t>(x) + 3];
        if (rc.count > 0 && workAlpha != 0) {
            const FoundColorEntry& f = rc.found[k];
            const float e[3] = {static_cast<float>(p[0] - static_cast<int>(f.red)) / 16.0f,
                                static_cast<float>(p[1] - static_cast<int>(f.green)) / 16.0f,
                                static_cast<float>(p[2] - static_cast<int>(f.blue)) / 16.0f};
            if (x + 1 < w) difuseError(p + 4, 7, e);
            if (below) {
                uint8_t* b = below + 4 * static_cast<size_t>(x);
                if (x + 1 < w) difuseError(b + 4, 1, e);
                if (x >= 1) difuseError(b - 4, 3, e);
                difuseError(b, 5, e);
            }
        }
        writePixel(rc, k, workAlpha, small, opaque, p);
    }
}

void renderDither(const RenderColors& rc, const uint8_t* rgba, int w, int h, uint8_t* out, bool small, bool opaque) {
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h, row = 4 * static_cast<size_t>(w);
    std::memcpy(out, rgba, 4 * n);
    Nearest nearest(rc.found, rc.count, n > 65536);
    for (int y = 0; y < h; ++y)
        ditherRow(rc, nearest, rgba + y * row, w, out + y * row, y + 1 < h ? out + (y + 1) * row : nullptr, small,
                  opaque);
}

void fillPremultiplied(uint8_t* canvas, size_t pixels, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t px[4] = {premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
    for (size_t i = 0; i < pixels; ++i) std::memcpy(canvas + 4 * i, px, 4);
}

namespace {
// One covered pixel (plane value m < 255) drawn with s = colour x 255.
inline void drawPixel(uint8_t* d, uint8_t m, const float s[3], float alpha, Blend blend) {
    const float sa = alpha * static_cast<float>(255 - m) / 255.0f;
    // A colour mixed with nothing (a pixel not drawn yet) is painted: the same bytes.
    if (blend == Blend::Mix && d[3] != 0) {
        // Seen over white the pixel is D + 255 - Da; the coverage adds sa (S - 255) to that,
        // kept as a premultiplied pixel whose alpha is what both cover (at most all).
        const float a = d[3];
        const float na = std::min(255.0f, a + 255.0f * sa);
        for (int k = 0; k < 3; ++k) {
            const float v = static_cast<float>(d[k]) - a + na + sa * (s[k] - 255.0f);
            d[k] = static_cast<uint8_t>(std::min(na, std::max(0.0f, v)) + 0.5f);
        }
        d[3] = static_cast<uint8_t>(na + 0.5f);
        return;
    }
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

namespace {
// The first colour on a pixel meets the background, so its result depends on the plane value
// alone: a table per plane made by the drawing itself, one pixel of background for each of
// the 256 values, read as one little-endian word a pixel.
std::vector<uint32_t> firstDrawTables(const PlaneDraw* draws, int count, uint8_t background) {
    std::vector<uint32_t> first(static_cast<size_t>(std::max(count, 0)) * 256);
    uint8_t values[256];
    for (int m = 0; m < 256; ++m) values[m] = static_cast<uint8_t>(m);
    std::array<uint8_t, 4 * 256> t;
    for (int c = 0; c < count; ++c) {
        std::memset(t.data(), background, t.size());
        drawThroughPlane(t.data(), 256, values, draws[c].rgb, 1.0f, draws[c].blend);
        std::memcpy(first.data() + static_cast<size_t>(c) * 256, t.data(), t.size());
    }
    return first;
}

struct Scaled {
    float s[3];
};
std::vector<Scaled> scaledColours(const PlaneDraw* draws, int count) {
    std::vector<Scaled> sc(static_cast<size_t>(std::max(count, 0)));
    for (int c = 0; c < count; ++c)
        for (int k = 0; k < 3; ++k) sc[c].s[k] = draws[c].rgb[k] * 255.0f;
    return sc;
}

inline void flattenPixel(uint8_t* d) {
    const int rest = 255 - d[3];
    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min(255, d[k] + rest));
    d[3] = 255;
}

// One pixel through every plane in order, from the background.
inline void replayPixel(uint8_t* d, size_t i, const PlaneDraw* draws, const Scaled* sc, int count,
                        const uint32_t* first, uint8_t background, bool overWhite) {
    std::memset(d, background, 4);
    bool drawn = false;
    for (int c = 0; c < count; ++c) {
        const uint8_t m = draws[c].plane[i];
        if (m == 255) continue;
        if (!drawn) std::memcpy(d, first + static_cast<size_t>(c) * 256 + m, 4);
        else drawPixel(d, m, sc[c].s, 1.0f, draws[c].blend);
        drawn = true;
    }
    if (overWhite) flattenPixel(d);
}

constexpr size_t kChunk = 2048;

#if defined(__x86_64__)
#define PXE_AVX2 __attribute__((target("avx2")))

// What the AVX2 composite needs of the draws, in lanes.
struct Avx2Draws {
    const uint32_t* first;  // count x 256 first-colour pixels
    alignas(32) float sr[256], sg[256], sb[256];
    alignas(32) int32_t multiplies[256];
    alignas(32) int32_t mixes[256];
    bool anyMultiply = false;
    bool anyMix = false;
    bool fewColours = false;  // at most 16 planes: colours looked up by two permutes, not gathers
    __m256 lo[3], hi[3];
    bool overWhite = false;
    uint32_t background = 0;  // the background pixel, flattened when asked
};

// Eight pixels whose first colour is c1 at m1 and second (where k > 1) c2 at m2, k colours in
// all (0 to 3, lanes of 32 bits). The second colour is drawn with the scalar drawing's
// operations in its order: divisions stay divisions and nothing is fused (the function is
// built for AVX2 alone, not FMA).
PXE_AVX2 inline __m256i drawEight(const Avx2Draws& t, __m256i k, __m256i c1, __m256i m1, __m256i c2, __m256i m2) {
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256 f255 = _mm256_set1_ps(255.0f), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    __m256i d = _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.first),
                                       _mm256_add_epi32(_mm256_slli_epi32(c1, 8), m1), 4);
    const __m256i second = _mm256_cmpgt_epi32(k, _mm256_set1_epi32(1));
    if (!_mm256_testz_si256(second, second)) {
        const __m256 sa = _mm256_div_ps(_mm256_sub_ps(f255, _mm256_cvtepi32_ps(m2)), f255);
        const __m256 oneSa = _mm256_sub_ps(one, sa);
        const __m256 a = _mm256_cvtepi32_ps(_mm256_srli_epi32(d, 24));
        const __m256i mul = t.anyMultiply ? _mm256_i32gather_epi32(t.multiplies, c2, 4) : _mm256_setzero_si256();
        const bool multiplies = !_mm256_testz_si256(mul, mul);
        const __m256i mix = t.anyMix ? _mm256_i32gather_epi32(t.mixes, c2, 4) : _mm256_setzero_si256();
        const bool mixing = !_mm256_testz_si256(mix, mix);
        const __m256 na = _mm256_min_ps(f255, _mm256_add_ps(a, _mm256_mul_ps(f255, sa)));
        const __m256 oneDa = multiplies ? _mm256_sub_ps(one, _mm256_div_ps(a, f255)) : one;
        const float* colour[3] = {t.sr, t.sg, t.sb};
        const __m256i seven = _mm256_set1_epi32(7);
        __m256i drawn = _mm256_setzero_si256();
        for (int ch = 0; ch < 3; ++ch) {
            const __m256 dp = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(d, 8 * ch), byte));
            const __m256 s = t.fewColours ? _mm256_blendv_ps(_mm256_permutevar8x32_ps(t.lo[ch], c2),
                                                             _mm256_permutevar8x32_ps(t.hi[ch], c2),
                                                             _mm256_castsi256_ps(_mm256_cmpgt_epi32(c2, seven)))
                                          : _mm256_i32gather_ps(colour[ch], c2, 4);
            const __m256 sp = _mm256_mul_ps(s, sa);
            const __m256 q = _mm256_mul_ps(dp, oneSa);
            __m256 v = _mm256_add_ps(sp, q);
            if (multiplies) {
                const __m256 vm = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(sp, oneDa), q),
                                                _mm256_div_ps(_mm256_mul_ps(sp, dp), f255));
                v = _mm256_blendv_ps(v, vm, _mm256_castsi256_ps(mul));
            }
            __m256i b = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_add_ps(v, half), f255));
            if (mixing) {
                const __m256 vx = _mm256_add_ps(_mm256_add_ps(_mm256_sub_ps(dp, a), na),
                                                _mm256_mul_ps(sa, _mm256_sub_ps(s, f255)));
                const __m256i bx = _mm256_cvttps_epi32(
                    _mm256_add_ps(_mm256_min_ps(na, _mm256_max_ps(_mm256_setzero_ps(), vx)), half));
                b = _mm256_blendv_epi8(b, bx, mix);
            }
            drawn = _mm256_or_si256(drawn, _mm256_slli_epi32(b, 8 * ch));
        }
        const __m256 av = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(f255, sa), _mm256_mul_ps(a, oneSa)), half);
        __m256i ab = _mm256_cvttps_epi32(_mm256_min_ps(av, f255));
        if (mixing) ab = _mm256_blendv_epi8(ab, _mm256_cvttps_epi32(_mm256_add_ps(na, half)), mix);
        drawn = _mm256_or_si256(drawn, _mm256_slli_epi32(ab, 24));
        d = _mm256_blendv_epi8(d, drawn, second);
    }
    if (t.overWhite) {
        const __m256i rest = _mm256_sub_epi32(byte, _mm256_srli_epi32(d, 24));
        __m256i flat = _mm256_set1_epi32(static_cast<int32_t>(0xff000000u));
        for (int ch = 0; ch < 3; ++ch) {
            const __m256i v = _mm256_and_si256(_mm256_srli_epi32(d, 8 * ch), byte);
            flat = _mm256_or_si256(flat, _mm256_slli_epi32(_mm256_min_epi32(_mm256_add_epi32(v, rest), byte), 8 * ch));
        }
        d = flat;
    }
    return _mm256_blendv_epi8(d, _mm256_set1_epi32(static_cast<int32_t>(t.background)),
                              _mm256_cmpeq_epi32(k, _mm256_setzero_si256()));
}

// Bytes 8q .. 8q + 7 of v as lanes of 32 bits.
PXE_AVX2 inline __m256i eighth(__m256i v, int q) {
    const __m128i half = q < 2 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
    return _mm256_cvtepu8_epi32(q % 2 ? _mm_srli_si128(half, 8) : half);
}

// 32 pixels at a time: every plane's 32 values are read in turn and the first two planes that
// cover each pixel noted in registers with their values (a decomposition leaves at most two);
// then the pixels are drawn eight at a time and stored once. A pixel that three or more
// planes cover is drawn one plane after another.
PXE_AVX2 void compositeAvx2(uint8_t* canvas, size_t pixels, const PlaneDraw* draws, int count, uint8_t background,
                            bool overWhite) {
    const std::vector<uint32_t> first = firstDrawTables(draws, count, background);
    const std::vector<Scaled> sc = scaledColours(draws, count);
    Avx2Draws t;
    t.first = first.data();
    for (int c = 0; c < count; ++c) {
        t.sr[c] = sc[c].s[0], t.sg[c] = sc[c].s[1], t.sb[c] = sc[c].s[2];
        t.multiplies[c] = draws[c].blend == Blend::Multiply ? -1 : 0;
        t.anyMultiply = t.anyMultiply || draws[c].blend == Blend::Multiply;
        t.mixes[c] = draws[c].blend == Blend::Mix ? -1 : 0;
        t.anyMix = t.anyMix || draws[c].blend == Blend::Mix;
    }
    t.fewColours = count <= 16;
    if (t.fewColours) {
        const float* colour[3] = {t.sr, t.sg, t.sb};
        for (int ch = 0; ch < 3; ++ch) {
            alignas(32) float all[16] = {};
            std::copy(colour[ch], colour[ch] + count, all);
            t.lo[ch] = _mm256_load_ps(all), t.hi[ch] = _mm256_load_ps(all + 8);
        }
    }
    t.overWhite = overWhite;
    uint8_t bgPixel[4];
    std::memset(bgPixel, background, 4);
    if (overWhite) flattenPixel(bgPixel);
    std::memcpy(&t.background, bgPixel, 4);
    const __m256i bgv = _mm256_set1_epi32(static_cast<int32_t>(t.background));
    const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xff));
    const __m256i zero = _mm256_setzero_si256(), oneB = _mm256_set1_epi8(1), three = _mm256_set1_epi8(3);

    const size_t wide = pixels & ~size_t{31};
    for (size_t at = 0; at < wide; at += 32) {
        __m256i c1 = zero, m1 = zero, c2 = zero, m2 = zero, k = zero;
        for (int c = 0; c < count; ++c) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws[c].plane + at));
            const __m256i none = _mm256_cmpeq_epi8(v, ff);
            if (_mm256_movemask_epi8(none) == -1) continue;
            const __m256i cv = _mm256_set1_epi8(static_cast<char>(c));
            const __m256i is0 = _mm256_andnot_si256(none, _mm256_cmpeq_epi8(k, zero));
            const __m256i is1 = _mm256_andnot_si256(none, _mm256_cmpeq_epi8(k, oneB));
            c1 = _mm256_blendv_epi8(c1, cv, is0), m1 = _mm256_blendv_epi8(m1, v, is0);
            c2 = _mm256_blendv_epi8(c2, cv, is1), m2 = _mm256_blendv_epi8(m2, v, is1);
            // covered lanes count one more (none is all ones where uncovered), at most 3
            k = _mm256_min_epu8(_mm256_sub_epi8(k, _mm256_xor_si256(none, ff)), three);
        }
        __m256i* out = reinterpret_cast<__m256i*>(canvas + 4 * at);
        const uint32_t some = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(k, zero)));
        for (int q = 0; q < 4; ++q) {
            if (((some >> (8 * q)) & 0xff) == 0) {
                _mm256_storeu_si256(out + q, bgv);
                continue;
            }
            _mm256_storeu_si256(out + q, drawEight(t, eighth(k, q), eighth(c1, q), eighth(m1, q), eighth(c2, q), eighth(m2, q)));
        }
        if (const uint32_t more = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(k, three))))
            for (int l = 0; l < 32; ++l)
                if (more >> l & 1)
                    replayPixel(canvas + 4 * (at + l), at + l, draws, sc.data(), count, first.data(), background,
                                overWhite);
    }
    for (size_t i = wide; i < pixels; ++i)
        replayPixel(canvas + 4 * i, i, draws, sc.data(), count, first.data(), background, overWhite);
}
#endif

enum class CompositePath { Scalar, Avx2 };
CompositePath pickCompositePath() {
    return fdn::hasAvx2() ? CompositePath::Avx2 : CompositePath::Scalar;
}
CompositePath compositePath() {
    static const CompositePath p = pickCompositePath();
    return p;
}
}  // namespace

const char* compositePlanesPath() { return compositePath() == CompositePath::Avx2 ? "avx2" : "scalar"; }

void compositePlanesScalar(uint8_t* canvas, size_t pixels, const PlaneDraw* draws, int count, uint8_t background,
                           bool overWhite) {
    // Each pixel goes through the same operations as drawing the planes one after another
    // over the whole canvas, but a stretch of the canvas stays in the cache for all planes.
    const std::vector<uint32_t> first = firstDrawTables(draws, count, background);
    const std::vector<Scaled> sc = scaledColours(draws, count);
    uint8_t drawn[kChunk];  // whether a colour was drawn on the pixel yet
    for (size_t at = 0; at < pixels; at += kChunk) {
        const size_t n = std::min(kChunk, pixels - at);
        uint8_t* chunk = canvas + 4 * at;
        std::memset(chunk, background, 4 * n);
        std::memset(drawn, 0, n);
        for (int c = 0; c < count; ++c) {
            const uint8_t* plane = draws[c].plane + at;
            const uint32_t* table = first.data() + static_cast<size_t>(c) * 256;
            const Blend blend = draws[c].blend;
            forEachCovered(plane, n, [&](size_t i, uint8_t m) {
                if (!drawn[i]) {
                    std::memcpy(chunk + 4 * i, table + m, 4);
                    drawn[i] = 1;
                } else {
                    drawPixel(chunk + 4 * i, m, sc[c].s, 1.0f, blend);
                }
            });
        }
        if (overWhite) flattenOverWhite(chunk, n);
    }
}

namespace {
void compositeStretch(uint8_t* canvas, size_t pixels, const PlaneDraw* draws, int count, uint8_t background,
                      bool overWhite) {
#if defined(__x86_64__)
    // Plane numbers are kept in bytes.
    if (compositePath() == CompositePath::Avx2 && count > 0 && count <= 255)
        return compositeAvx2(canvas, pixels, draws, count, background, overWhite);
#endif
    compositePlanesScalar(canvas, pixels, draws, count, background, overWhite);
}
}  // namespace

// Every pixel's result depends on that pixel alone, so stretches of the canvas are made on the
// workers, each through its own part of the planes.
void compositePlanes(uint8_t* canvas, size_t pixels, const PlaneDraw* draws, int count, uint8_t background,
                     bool overWhite) {
    // Stretches are whole multiples of every path's block, some 64 of them to a picture.
    constexpr size_t kBlock = 4096;
    const size_t stretch = std::max(kBlock, (pixels / 64 + kBlock - 1) / kBlock * kBlock);
    const long stretches = static_cast<long>((pixels + stretch - 1) / stretch);
    forBands(0, stretches, 1, [&](long s0, long s1) {
        const size_t at = static_cast<size_t>(s0) * stretch;
        const size_t n = std::min(pixels, static_cast<size_t>(s1) * stretch) - at;
        std::vector<PlaneDraw> part(draws, draws + std::max(count, 0));
        for (auto& d : part) d.plane += at;
        compositeStretch(canvas + 4 * at, n, part.data(), count, background, overWhite);
    });
}

void compositePlanesHere(uint8_t* canvas, size_t pixels, const PlaneDraw* draws, int count, uint8_t background,
                         bool overWhite) {
    compositeStretch(canvas, pixels, draws, count, background, overWhite);
}

void flattenOverWhite(uint8_t* canvas, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* d = canvas + 4 * i;
        const int rest = 255 - d[3];
        for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min(255, d[k] + rest));
        d[3] = 255;
    }
}

void renderBands(const RenderColors& rc, const uint8_t* rgba, int w, int h, bool dither, bool small, int bandRows,
                 const std::function<void(int y0, int y1, const uint8_t* rows)>& take) {
    if (w <= 0 || h <= 0) return;
    bandRows = std::clamp(bandRows, 1, h);
    const size_t row = 4 * static_cast<size_t>(w);
    // One row more than a band: the row after it, which takes the band's errors and starts the
    // next band with them.
    std::vector<uint8_t> buf((static_cast<size_t>(bandRows) + 1) * row);
    Nearest nearest(rc.found, rc.count, static_cast<size_t>(w) * h > 65536);
    if (dither) std::memcpy(buf.data(), rgba, row);
    for (int y0 = 0; y0 < h; y0 += bandRows) {
        const int y1 = std::min(h, y0 + bandRows), rows = y1 - y0;
        if (!dither) {
            flatRows(rc, nearest, rgba, w, y0, y1, buf.data(), small, false);
        } else {
            const int fresh = std::min(y1, h - 1) - y0;
            std::memcpy(buf.data() + row, rgba + (static_cast<size_t>(y0) + 1) * row, static_cast<size_t>(fresh) * row);
            for (int r = 0; r < rows; ++r)
                ditherRow(rc, nearest, rgba + (static_cast<size_t>(y0) + r) * row, w, buf.data() + r * row,
                          y0 + r + 1 < h ? buf.data() + (r + 1) * row : nullptr, small, false);
        }
        take(y0, y1, buf.data());
        if (dither && y1 < h) std::memcpy(buf.data(), buf.data() + rows * row, row);
    }
}

}  // namespace pxe
