// The engine's arithmetic on plain data: histogram, merge and choice of colours, decomposition
// into coverage planes and the per-pixel renderers. PinxoraControler's methods wrap these with
// the host's buffers and colour services; tests and benchmarks call them on constructed data.
//
// Single precision where the engine's rules say so, in their order of operations; the library
// builds with -ffp-contract=off and without fast-math so every machine gives the same bytes.
#pragma once

#include "PinxoraData.h"
#include "engine/kernels/ColorConvert.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pxe {

// A float truncated toward zero to a 16-bit integer; NaN gives 0 and values beyond the range
// its ends (a record loaded from a file may hold any bytes).
int16_t truncTo16(float v);

// ---- Vector operations (single precision) ----
float norme(const float v[3]);
float normeWhite(const float lab[3], const int16_t white[3]);  // over L and a only
void prodVect(const float a[3], const float b[3], float out[3]);
float prodScal(const float a[3], const float b[3]);

// ---- Lab histogram ----
// Sums kept outside the record's float fields: a bin may hold every pixel of a 3508 x 3508
// image, beyond what a float adds exactly. A pixel counts by its alpha (255 a whole pixel), so
// a faint edge pixel, whose colour nobody sees, weighs as little as it shows: an opaque
// design's figures are those of counting pixels.
struct HistogramAccumulator {
    // A bin's figures side by side: a pixel adds to one line.
    struct Bin {
        uint64_t sumL, sumA, sumB;  // each value times its pixel's alpha
        uint32_t weight;            // the alphas (255 a pixel), at most 255 x the pixels of one work image
        float maxDist2;             // largest squared distance from white, each scaled by its alpha; -1 when empty
    };
    std::vector<Bin> bins;
    HistogramAccumulator() { reset(); }
    void reset();
};

int binIndex(const uint8_t lab[3]);
// n pixels of one Lab value (L | a << 8 | b << 16) and one alpha against the white (wL, wA).
// A pixel's distance from white counts by its alpha, as the colour shows over the paper: a
// faint pixel does not stretch its bin's reach.
static_assert(uint64_t{255} * kMaxWorkSide * kMaxWorkSide < (uint64_t{1} << 32), "a bin's weight fits 32 bits");
inline void addLabPixels(HistogramAccumulator& acc, int wL, int wA, uint32_t lab, uint64_t n, uint32_t alpha = 255) {
    const int L = static_cast<int>(lab & 0xFF), a = static_cast<int>(lab >> 8 & 0xFF), b = static_cast<int>(lab >> 16 & 0xFF);
    HistogramAccumulator::Bin& bin = acc.bins[static_cast<size_t>((L >> 4) + 16 * (a >> 4) + 256 * (b >> 4))];
    bin.weight += static_cast<uint32_t>(n * alpha);
    bin.sumL += n * alpha * static_cast<uint64_t>(L);
    bin.sumA += n * alpha * static_cast<uint64_t>(a);
    bin.sumB += n * alpha * static_cast<uint64_t>(b);
    const int dL = L - wL, dA = a - wA;
    float d2 = static_cast<float>(dL * dL + dA * dA);  // exact: at most 2 x 255^2
    if (alpha != 255) {
        const float seen = static_cast<float>(alpha) / 255.0f;
        d2 = d2 * seen * seen;
    }
    if (d2 > bin.maxDist2) bin.maxDist2 = d2;
}
void initColorMaps(PinxoraStateRecord& s, HistogramAccumulator& acc);
void fillColorMap(HistogramAccumulator& acc, const int16_t white[3], const uint8_t lab[3], uint8_t alpha = 255);
// Adds `count` pixels of 4-byte Lab+alpha samples, each by its alpha.
void fillColorMapRun(HistogramAccumulator& acc, const int16_t white[3], const uint8_t* labA, size_t count);
void finishLab(PinxoraStateRecord& s, const HistogramAccumulator& acc, const ColorConvert& convert);
void sortLabMap(PinxoraStateRecord& s);
void sortLabMapReference(PinxoraStateRecord& s);  // the plain selection over every bin
void switchEntries(PinxoraStateRecord& s, int a, int b);

// ---- Reduction ----
int countActiveBins(const PinxoraStateRecord& s);
float XYZPerpDistance(const PinxoraStateRecord& s, int i, int j, float* t);
void sommeLabCouleurs(PinxoraStateRecord& s, int keep, int gone);
void flattenXYZ(PinxoraStateRecord& s, const ColorConvert& convert);
int getLabFarColor(const PinxoraStateRecord& s, int k);
void copyToTemp(PinxoraStateRecord& s, int k, int bin);
// Farthest-first choice of n colours (clamped to 1..40) into farthestTable and foundColors.
int chooseFoundColors(PinxoraStateRecord& s, int n);

// ---- Decomposition ----
// What depends only on the found colours, computed once per decomposition.
struct DecomposeSetup {
    struct Color {
        float c[3];     // true colour vector (colour - white)
        float lenC;     // |c|
        float u[3];     // vector used in the two-colour solve (white substitute when |c| < 10)
        float lenU;
        bool substituted;
    };
    struct Pair {
        float n[3];
        float nn;       // n . n
        bool parallel;
        int detCase;    // 0 (x, y), 1 (z, x), 2 (z, y)
        float det;
        bool aLonger;   // lenU(first) > lenU(candidate)
    };
    int count = 0;
    std::vector<Color> colors;
    std::vector<Pair> pairs;  // [first * count + candidate]
    const Pair& pair(int f, int c) const { return pairs[static_cast<size_t>(f) * count + c]; }
};
DecomposeSetup makeDecomposeSetup(const FoundColorEntry* colors, int count);

struct TwoComponents {
    float a = 0, b = 0;
    int first = 0, second = 0;  // second == first when there is no partner
};
TwoComponents getTwoComponents(const DecomposeSetup& setup, const float p[3]);

// Decomposes rows [y0, y1) of an RGBA image into `setup.count` planes (each w x h bytes,
// already filled with 255 or not: every pixel of the rows is written in every plane).
void decomposeRowsScalar(const DecomposeSetup& setup, const uint8_t* rgba, int w, int y0, int y1,
                         uint8_t* const* planes);
void decomposeRows(const DecomposeSetup& setup, const uint8_t* rgba, int w, int y0, int y1,
                   uint8_t* const* planes);
// Name of the path decomposeRows takes on this machine ("avx2", "sse2" or "scalar").
const char* decomposePath();

// ---- Rendering ----
// Nearest found colour by RGB distance, ties to the lower index.
int nearestColor(const FoundColorEntry* colors, int count, float r, float g, float b);

struct RenderColors {
    const FoundColorEntry* found;
    int count;
    uint8_t out[kMaxColors][3];  // rendered 8-bit colour of each found colour
    bool visible[kMaxColors];
};
RenderColors makeRenderColors(const PinxoraStateRecord& s, const VariantColorTable& table, int variant);

// Each pixel in the colour of its nearest found colour; hidden colours become white. small:
// alpha 255 / 0 by visibility instead of the work alpha; opaque: alpha 255 (the colours alone,
// for a write-back that writes the work alpha beside them). Output premultiplied RGBA. A pixel
// of work alpha 0 passes no error on.
void renderFlat(const RenderColors& rc, const uint8_t* rgba, int w, int h, uint8_t* out, bool small,
                bool opaque = false);
void renderDither(const RenderColors& rc, const uint8_t* rgba, int w, int h, uint8_t* out, bool small,
                  bool opaque = false);
// The same pixels as renderFlat or renderDither (not opaque) of the whole picture, made a band
// of at most `bandRows` rows at a time and handed to `take` (rows [y0, y1), packed), so that a
// caller that keeps less than the picture (a smaller copy) never holds it whole.
void renderBands(const RenderColors& rc, const uint8_t* rgba, int w, int h, bool dither, bool small, int bandRows,
                 const std::function<void(int y0, int y1, const uint8_t* rows)>& take);

// A premultiplied RGBA picture of w x h made smaller to dw x dh (each no larger than the
// picture's) as its rows come, in order: each pixel of the copy is the mean of the part of the
// picture under it, each picture pixel weighed by how much of it lies there. The copy's rows
// go to `out`, `stride` bytes apart.
class AreaReducer {
public:
    AreaReducer(int w, int h, int dw, int dh, uint8_t* out, size_t stride);
    bool ok() const { return out_ && w_ > 0 && h_ > 0 && dw_ > 0 && dh_ > 0; }
    // Rows [y0, y1) of the picture, packed.
    void addRows(int y0, int y1, const uint8_t* rows);

private:
    struct Split {
        int first = 0;
        float w0 = 0, w1 = 0;  // the share going to `first`, and to the one after it
    };
    static Split split(int i, int n, int dn);
    // The picture's columns [first, last] under one copy column: the share of the first and the
    // last, and of each one between.
    struct Span {
        int first = 0, last = 0;
        float firstShare = 0, lastShare = 0, each = 0;
    };
    void emit(int j, std::vector<float>& acc);
    int w_, h_, dw_, dh_;
    uint8_t* out_;
    size_t stride_;
    std::vector<Span> cols_;
    std::vector<float> narrow_, acc_[2];
    int current_ = 0;
};

// Premultiplied RGBA canvas operations for the coverage composites. A plane value of 0 paints
// fully, 255 not at all.
// Mix: the decomposition's own model, white paper plus each colour's difference from white
// times its coverage, so two planes sharing a pixel add up to what the split took from it
// (over white; painting one over the other lost the first colour under the second's coverage).
// A first colour on a pixel draws as Normal does.
enum class Blend { Normal, Multiply, Mix };
void fillPremultiplied(uint8_t* canvas, size_t pixels, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void drawThroughPlane(uint8_t* canvas, size_t pixels, const uint8_t* plane, const float rgb[3], float alpha,
                      Blend blend);
// An opaque 16 x 16 RGBA tile washed with the colour at `alpha`, drawn through the plane.
void drawPatternThroughPlane(uint8_t* canvas, int w, int h, const uint8_t* tile16x16, const uint8_t* plane,
                             const float rgb[3], float alpha);
// canvas over opaque white, in place.
void flattenOverWhite(uint8_t* canvas, size_t pixels);
// The canvas filled with `background` (every byte), each plane drawn through in order at
// alpha 1, then flattened over white when asked: the bytes of doing so plane by plane over
// the whole canvas (the reference), made in one pass.
struct PlaneDraw {
    const uint8_t* plane;
    float rgb[3];
    Blend blend;
};
void compositePlanes(uint8_t* canvas, size_t pixels, const PlaneDraw* draws, int count, uint8_t background,
                     bool overWhite);
// The same on the calling thread alone, for a caller that is one of the workers already.
void compositePlanesHere(uint8_t* canvas, size_t pixels, const PlaneDraw* draws, int count, uint8_t background,
                         bool overWhite);
// The same one pass without SIMD (the fallback, and what the SIMD path is checked against),
// and the name of the path compositePlanes takes on this machine ("avx2" or "scalar").
void compositePlanesScalar(uint8_t* canvas, size_t pixels, const PlaneDraw* draws, int count, uint8_t background,
                           bool overWhite);
const char* compositePlanesPath();

}  // namespace pxe
