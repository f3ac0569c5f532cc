// Histogram, merge along white rays, farthest-first choice and decomposition on constructed data.
#include "FoundColor.h"
#include "engine/kernels/EngineKernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace pxe;

namespace {

// Lab -> RGB stand-in: the three Lab bytes as RGB, so the tests can see which mean was converted.
int16_t echoConvert(int16_t, int16_t, int16_t*) { return 0; }

std::unique_ptr<PinxoraStateRecord> freshState() {
    auto s = std::make_unique<PinxoraStateRecord>();
    std::memset(s.get(), 0, sizeof *s);
    s->referenceLab[0] = 255;
    s->referenceLab[1] = 128;
    s->referenceLab[2] = 128;
    return s;
}

// A bin holding `count` pixels whose L tells which one it is.
void setBinTag(PinxoraStateRecord& s, int pos, double count, int tag) {
    s.labHistogram[pos].count = count;
    s.labHistogram[pos].lab[0] = static_cast<float>(tag);
}


TEST(EngineHistogram, KnownImageGivesBinsMeansRatioAndExtreme) {
    auto s = freshState();
    HistogramAccumulator acc;
    initColorMaps(*s, acc);
    const int16_t white[3] = {255, 128, 128};
    // Three pixels in one bin (L 96..111, a 128..143, b 128..143): the mean and the largest
    // distance from white differ, so the ratio stretches the mean out to the farthest pixel.
    const uint8_t px[][3] = {{100, 130, 130}, {110, 130, 140}, {96, 140, 129}, {255, 128, 128}, {255, 128, 128},
                             {255, 128, 128}, {255, 128, 128}, {255, 255, 255}};
    for (auto& p : px) fillColorMap(acc, white, p);
    finishLab(*s, acc, echoConvert);

    // White first (4 pixels), then the three-pixel bin, then bin 4095 (one pixel).
    const auto& w = s->labHistogram[0];
    EXPECT_EQ(static_cast<double>(w.count), 4.0);
    EXPECT_EQ(static_cast<float>(w.ratio), 1.0f);
    EXPECT_EQ(static_cast<float>(w.extreme[0]), 255.0f);
    EXPECT_EQ(static_cast<float>(w.rgb[1]), 128.0f);

    const auto& e = s->labHistogram[1];
    EXPECT_EQ(binIndex(px[0]), 6 + 16 * 8 + 256 * 8);
    EXPECT_EQ(static_cast<double>(e.count), 3.0);
    const float meanL = static_cast<float>(306.0 / 3.0), meanA = static_cast<float>(400.0 / 3.0),
                meanB = static_cast<float>(399.0 / 3.0);
    EXPECT_EQ(static_cast<float>(e.lab[0]), meanL);
    EXPECT_EQ(static_cast<float>(e.lab[1]), meanA);
    EXPECT_EQ(static_cast<float>(e.lab[2]), meanB);
    EXPECT_EQ(static_cast<float>(e.rgb[0]), 102.0f);  // truncated mean, converted
    const float maxD = std::sqrt(159.0f * 159.0f + 12.0f * 12.0f);  // pixel (96, 140)
    EXPECT_EQ(static_cast<float>(e.maxDistance), maxD);
    const float dm = std::sqrt(153.0f * 153.0f + 5.0f * 5.0f);  // truncated mean (102, 133)
    const float ratio = maxD / dm;
    EXPECT_EQ(static_cast<float>(e.ratio), ratio);
    EXPECT_EQ(static_cast<float>(e.extreme[0]), 255.0f + (meanL - 255.0f) * ratio);
    EXPECT_EQ(static_cast<float>(e.extreme[2]), 128.0f + (meanB - 128.0f) * ratio);

    EXPECT_EQ(static_cast<double>(s->labHistogram[2].count), 1.0);
    EXPECT_EQ(static_cast<float>(s->labHistogram[2].lab[2]), 255.0f);
    EXPECT_EQ(static_cast<double>(s->labHistogram[3].count), 0.0);
}

TEST(EngineHistogram, OneColourOfAFullSizeScanKeepsItsExactMean) {
    // 3508 x 3508 pixels in one bin: single-precision sums would drift, the mean must not.
    auto s = freshState();
    HistogramAccumulator acc;
    initColorMaps(*s, acc);
    const int16_t white[3] = {255, 128, 128};
    std::vector<uint8_t> lab(3508 * 4, 0);
    for (int x = 0; x < 3508; ++x) lab[4 * x] = 77, lab[4 * x + 1] = 141, lab[4 * x + 2] = 99, lab[4 * x + 3] = 255;
    for (int y = 0; y < 3508; ++y) fillColorMapRun(acc, white, lab.data(), 3508);
    finishLab(*s, acc, echoConvert);
    const auto& e = s->labHistogram[0];
    EXPECT_EQ(static_cast<double>(e.count), 3508.0 * 3508.0);
    EXPECT_EQ(static_cast<float>(e.lab[0]), 77.0f);
    EXPECT_EQ(static_cast<float>(e.lab[1]), 141.0f);
    EXPECT_EQ(static_cast<float>(e.lab[2]), 99.0f);
    EXPECT_EQ(static_cast<float>(e.ratio), 1.0f);
}

TEST(EngineHistogram, EqualCountsKeepTheLowerPositionFirst) {
    auto s = freshState();
    for (int i : {10, 20, 30}) s->labHistogram[i].count = 5.0;
    s->labHistogram[20].lab[0] = 1.0f;
    s->labHistogram[30].count = 6.0;
    sortLabMap(*s);
    EXPECT_EQ(static_cast<double>(s->labHistogram[0].count), 6.0);
    EXPECT_EQ(static_cast<double>(s->labHistogram[1].count), 5.0);
    EXPECT_EQ(static_cast<float>(s->labHistogram[1].lab[0]), 0.0f);  // bin 10 before bin 20
    EXPECT_EQ(static_cast<float>(s->labHistogram[2].lab[0]), 1.0f);
}

// The sort that skips empty bins against the plain selection over every bin, on histograms
// with ties, counts beyond 2^23 (where adding 0.5 rounds), a NaN and, falling back, negative
// counts; every entry must land where the plain selection puts it.
TEST(EngineHistogram, SortOfTheHeldBinsMatchesThePlainSelection) {
    std::mt19937 rng(7);
    struct Case {
        int held;
        double big;
        bool nan, negative;
    };
    for (const Case c : {Case{12, 0, false, false}, Case{900, 0, false, false}, Case{4096, 0, false, false},
                         Case{2500, 9e6, false, false}, Case{300, 0, true, false}, Case{300, 0, false, true}}) {
        auto a = freshState();
        for (int i = 0; i < c.held; ++i) {
            const int pos = c.held == kBinCount ? i : static_cast<int>(rng() % kBinCount);
            const double count = c.big + static_cast<double>(rng() % 40);  // many equal counts
            setBinTag(*a, pos, count, i);
        }
        if (c.nan) a->labHistogram[17].count = std::nan("");
        if (c.negative) a->labHistogram[33].count = -3.0;
        auto b = std::make_unique<PinxoraStateRecord>(*a);
        sortLabMap(*a);
        sortLabMapReference(*b);
        EXPECT_EQ(std::memcmp(a->labHistogram, b->labHistogram, sizeof a->labHistogram), 0) << "held " << c.held;
    }
}

void setBin(PinxoraStateRecord& s, int pos, float L, float a, float b, double count) {
    auto& e = s.labHistogram[pos];
    e.lab[0] = L, e.lab[1] = a, e.lab[2] = b;
    e.count = count;
    e.ratio = 1.0f;
}

TEST(EngineReduction, MergesLighterTintsAlongTheWhiteRayOnly) {
    auto s = freshState();
    // A grey on the L axis, a small lighter tint of it within reach, a tint beyond 147.22 of it,
    // a darker grey beyond it (never absorbed), a lighter grey too populous to be a tint, and a
    // tint of the light grey within reach of the merged one but not of the dark grey itself.
    setBin(*s, 0, 55.0f, 128.0f, 128.0f, 100);   // white + (-200, 0, 0)
    setBin(*s, 1, 175.0f, 128.0f, 128.0f, 10);   // tint at 120 from bin 0
    setBin(*s, 2, 235.0f, 128.0f, 128.0f, 7);    // tint at 180 from bin 0
    setBin(*s, 3, 25.0f, 128.0f, 128.0f, 5);     // darker than bin 0
    setBin(*s, 4, 200.0f, 200.0f, 128.0f, 3);    // off the ray
    setBin(*s, 5, 150.0f, 128.0f, 128.0f, 60);   // a flat grey of its own
    flattenXYZ(*s, echoConvert);
    EXPECT_EQ(static_cast<int>(s->colorCount), 4);
    // The kept grey gains the tint's pixels but keeps its own colour.
    EXPECT_EQ(static_cast<double>(s->labHistogram[0].count), 110.0);
    EXPECT_EQ(static_cast<float>(s->labHistogram[0].lab[0]), 55.0f);
    EXPECT_EQ(static_cast<float>(s->labHistogram[0].rgb[0]), 55.0f);
    std::vector<double> rest = {s->labHistogram[1].count, s->labHistogram[2].count, s->labHistogram[3].count};
    std::sort(rest.begin(), rest.end());
    // The light grey (60) absorbs the far tint (7) that the dark grey could not reach.
    EXPECT_EQ(rest, (std::vector<double>{3.0, 5.0, 67.0}));
    EXPECT_EQ(static_cast<double>(s->labHistogram[4].count), 0.0);
}

TEST(EngineReduction, EdgeBlendsBetweenTwoColoursJoinTheNearerAndChoiceSkipsSpecks) {
    auto s = freshState();
    // Red and blue flat areas; the anti-aliased edge between them gives blend bins on the RGB
    // segment; a speck far from both (where three colours meet) is chosen only after them.
    auto bin = [&](int pos, float r, float g, float b, double count) {
        setBin(*s, pos, r, g, b, count);  // Lab = RGB under echoConvert
        auto& e = s->labHistogram[pos];
        e.rgb[0] = r, e.rgb[1] = g, e.rgb[2] = b;
    };
    bin(0, 200, 30, 40, 5000);
    bin(1, 20, 30, 180, 4000);
    bin(2, 155, 30, 75, 60);   // a quarter of the way to blue
    bin(3, 65, 32, 145, 50);   // three quarters, 2 off the line
    bin(4, 110, 240, 110, 3);  // speck
    flattenXYZ(*s, echoConvert);
    ASSERT_EQ(static_cast<int>(s->colorTableCount), 3);
    EXPECT_EQ(static_cast<double>(s->labHistogram[0].count), 5060.0);
    EXPECT_EQ(static_cast<double>(s->labHistogram[1].count), 4050.0);
    EXPECT_EQ(static_cast<float>(s->labHistogram[2].lab[1]), 240.0f);
    EXPECT_EQ(chooseFoundColors(*s, 3), 3);
    const int want[3][3] = {{200, 30, 40}, {20, 30, 180}, {110, 240, 110}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((std::array<int, 3>{s->foundColors[i].red, s->foundColors[i].green, s->foundColors[i].blue}),
                  (std::array<int, 3>{want[i][0], want[i][1], want[i][2]}))
            << i;
}

TEST(EngineReduction, FarthestFirstChoosesByLargestSmallestDistance) {
    auto s = freshState();
    setBin(*s, 0, 100, 128, 128, 50);  // A
    setBin(*s, 1, 110, 128, 128, 40);  // close to A
    setBin(*s, 2, 100, 250, 128, 30);  // B: farthest from A
    setBin(*s, 3, 200, 178, 128, 20);  // C: its smaller distance to A and B is the largest
    s->colorTableCount = 4;
    s->labHistogram[0].rgb[0] = 12.7f;
    EXPECT_EQ(chooseFoundColors(*s, 3), 3);
    EXPECT_EQ(static_cast<float>(s->farthestTable[0].lab[0]), 100.0f);
    EXPECT_EQ(static_cast<float>(s->farthestTable[1].lab[1]), 250.0f);
    EXPECT_EQ(static_cast<float>(s->farthestTable[2].lab[0]), 200.0f);
    EXPECT_EQ(static_cast<int>(s->foundColors[0].red), 12);
    EXPECT_EQ(static_cast<int>(s->colorCount), 3);

    // More colours than bins: the surplus repeat bin 0; N is kept to 1..40.
    auto one = freshState();
    setBin(*one, 0, 100, 128, 128, 50);
    flattenXYZ(*one, echoConvert);
    EXPECT_EQ(static_cast<int>(one->colorTableCount), 1);
    EXPECT_EQ(chooseFoundColors(*one, 99), 40);
    EXPECT_EQ(static_cast<float>(one->farthestTable[39].lab[0]), 100.0f);
    EXPECT_EQ(chooseFoundColors(*one, -3), 1);
}

// ---- Decomposition ----

using pxtest::color;

std::vector<std::vector<uint8_t>> decompose(const std::vector<FoundColorEntry>& colors, const std::vector<uint8_t>& rgba,
                                            int w, int h, bool scalar) {
    auto setup = makeDecomposeSetup(colors.data(), static_cast<int>(colors.size()));
    std::vector<std::vector<uint8_t>> planes(colors.size(), std::vector<uint8_t>(static_cast<size_t>(w) * h, 7));
    std::vector<uint8_t*> ptrs;
    for (auto& p : planes) ptrs.push_back(p.data());
    if (scalar) decomposeRowsScalar(setup, rgba.data(), w, 0, h, ptrs.data());
    else decomposeRows(setup, rgba.data(), w, 0, h, ptrs.data());
    return planes;
}

std::vector<uint8_t> pixels(std::initializer_list<std::array<int, 3>> list) {
    std::vector<uint8_t> v;
    for (auto& p : list) v.insert(v.end(), {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), 255});
    return v;
}

TEST(EngineDecomposition, PixelsOnAWhiteRay) {
    // Found colours: a blue-violet, an orange, a green. Pixels: white, the first colour, halfway
    // to it, darker than it along its ray, and the orange.
    const std::vector<FoundColorEntry> colors = {color(155, 105, 205), color(255, 155, 55), color(55, 155, 55)};
    const auto img = pixels({{255, 255, 255}, {155, 105, 205}, {205, 180, 230}, {105, 30, 180}, {255, 155, 55}});
    for (bool scalar : {true, false}) {
        const auto planes = decompose(colors, img, 5, 1, scalar);
        const std::vector<std::vector<int>> want = {{255, 0, 127, 0, 255}, {255, 255, 255, 255, 0}, {255, 255, 255, 255, 255}};
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(planes[c][x], want[c][x]) << "colour " << c << " pixel " << x;
    }
}

TEST(EngineDecomposition, BlackTextOnWhiteStaysBlack) {
    // White and black found colours: a black pixel belongs to black, a grey one half to black.
    const std::vector<FoundColorEntry> colors = {color(255, 255, 255), color(0, 0, 0)};
    const auto img = pixels({{0, 0, 0}, {255, 255, 255}, {128, 128, 128}});
    const auto planes = decompose(colors, img, 3, 1, false);
    EXPECT_EQ(planes[1][0], 0);
    EXPECT_EQ(planes[0][0], 255);
    EXPECT_EQ(planes[0][1], 255);
    EXPECT_EQ(planes[1][1], 255);
    EXPECT_EQ(planes[1][2], 127);  // (1 - 127/255) x 255 in single precision, truncated
    EXPECT_EQ(planes[0][2], 255);
}

TEST(EngineDecomposition, ALoneColourTakesItsCoverageAlongItsRay) {
    const std::vector<FoundColorEntry> colors = {color(55, 155, 255)};
    const auto img = pixels({{55, 155, 255}, {155, 205, 255}, {255, 255, 255}, {0, 0, 0}});
    const auto planes = decompose(colors, img, 4, 1, false);
    EXPECT_EQ(planes[0][0], 0);
    EXPECT_EQ(planes[0][1], 127);
    EXPECT_EQ(planes[0][2], 255);
    EXPECT_EQ(planes[0][3], 0);  // darker than the colour: full coverage
}

// A plain transcription of the two-colour rule, pixel by pixel, without hoisting.
TwoComponents referenceTwo(const std::vector<FoundColorEntry>& col, const float p[3]) {
    const int n = static_cast<int>(col.size());
    auto vec = [&](int c, float v[3]) {
        v[0] = float(int(col[c].red) - 255), v[1] = float(int(col[c].green) - 255), v[2] = float(int(col[c].blue) - 255);
    };
    TwoComponents r;
    float best = 1000000.0f;
    for (int c = 0; c < n; ++c) {
        float C[3], x[3];
        vec(c, C);
        float d = 100000.0f;
        if (norme(C) != 0.0f) { prodVect(C, p, x); d = norme(x) / norme(C); }
        if (d < best) r.first = c, best = d;
    }
    r.second = r.first;
    float A[3], Ar[3];
    vec(r.first, Ar);
    vec(r.first, A);
    const bool subA = norme(A) < 10.0f;
    if (subA) A[0] = A[1] = A[2] = 255.0f;
    if (n == 1) {
        const float cc = prodScal(Ar, Ar);
        float a = cc == 0.0f ? 0.0f : prodScal(p, Ar) / cc;
        r.a = a > 1.0f ? 1.0f : (a < 0.0f ? 0.0f : a);
        return r;
    }
    best = 1000000.0f;
    for (int c = 0; c < n; ++c) {
        if (c == r.first) continue;
        float B[3], Br[3], N[3];
        vec(c, B);
        vec(c, Br);
        const bool subB = norme(B) < 10.0f;
        if (subB) B[0] = B[1] = B[2] = 255.0f;
        prodVect(A, B, N);
        float a, b;
        if (norme(N) != 0.0f) {
            const float s = prodScal(p, N) / prodScal(N, N);
            const float q[3] = {p[0] - s * N[0], p[1] - s * N[1], p[2] - s * N[2]};
            float det = A[0] * B[1] - A[1] * B[0];
            if (det != 0.0f) {
                a = (q[0] * B[1] - q[1] * B[0]) / det, b = (q[1] * A[0] - q[0] * A[1]) / det;
            } else if ((det = A[2] * B[0] - A[0] * B[2]) != 0.0f) {
                a = (q[2] * B[0] - q[0] * B[2]) / det, b = (q[0] * A[2] - q[2] * A[0]) / det;
            } else {
                det = A[2] * B[1] - A[1] * B[2];
                a = (q[2] * B[1] - q[1] * B[2]) / det, b = (q[1] * A[2] - q[2] * A[1]) / det;
            }
            if (a > 1) a = 1;
            if (b > 1) b = 1;
            if (a < 0) a = 0;
            if (b < 0) b = 0;
        } else {
            const float np = norme(p), la = norme(A), lb = norme(B);
            const float q[3] = {np * A[0] / la, np * A[1] / la, np * A[2] / la};
            const bool toA = (subB && !subA) || (!(subA && !subB) && la > lb && norme(q) > lb);
            a = toA ? std::min(np / la, 1.0f) : 0.0f;
            b = toA ? 0.0f : std::min(np / lb, 1.0f);
        }
        const float res[3] = {p[0] - (a * Ar[0] + b * Br[0]), p[1] - (a * Ar[1] + b * Br[1]), p[2] - (a * Ar[2] + b * Br[2])};
        if (norme(res) < best) r.second = c, r.a = a, r.b = b, best = norme(res);
    }
    return r;
}

TEST(EngineDecomposition, FastPathsGiveTheReferenceBytes) {
    std::mt19937 rng(20261216);
    for (int n : {2, 3, 6, 12, 24, 40}) {
        std::vector<FoundColorEntry> colors;
        for (int c = 0; c < n; ++c) colors.push_back(color(rng() % 256, rng() % 256, rng() % 256));
        colors[0] = color(255, 255, 255);           // white
        if (n > 2) colors[1] = color(250, 251, 249);  // near white: substituted
        if (n > 3) colors[2] = color(0, 0, 0);
        if (n > 4) colors[3] = color(100, 100, 100);  // parallel to black
        const int w = 613, h = 7;                    // not a multiple of any lane count
        std::vector<uint8_t> img(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(rng());
        for (int i = 3; i < w * h; i += 3)  // colours met again, near and far
            std::memcpy(&img[4 * i], &img[4 * (i % 2 ? i / 2 : i - 2)], 4);
        for (int i = 0; i < n; ++i)  // exact found colours and their halfway tints too
            img[8 * i] = colors[i].red, img[8 * i + 1] = colors[i].green, img[8 * i + 2] = colors[i].blue;
        const auto fast = decompose(colors, img, w, h, false);
        const auto scalar = decompose(colors, img, w, h, true);
        ASSERT_EQ(fast, scalar) << "n = " << n << " via " << decomposePath();
        for (int i = 0; i < w * h; ++i) {
            const float p[3] = {img[4 * i] - 255.0f, img[4 * i + 1] - 255.0f, img[4 * i + 2] - 255.0f};
            const auto r = referenceTwo(colors, p);
            int below = 0;
            for (int c = 0; c < n; ++c) {
                uint8_t want = 255;
                if (c == r.first) want = static_cast<uint8_t>((1.0f - r.a) * 255.0f);
                else if (c == r.second) want = static_cast<uint8_t>((1.0f - r.b) * 255.0f);
                ASSERT_EQ(scalar[c][i], want) << "n " << n << " pixel " << i << " colour " << c;
                below += scalar[c][i] < 255;
            }
            ASSERT_LE(below, 2);
        }
    }
}

}  // namespace
