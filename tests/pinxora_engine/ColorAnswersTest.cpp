// The read of one row against the answered colours: an 8-bit RGB row read straight from its
// packed samples gives what the general read (a source offset a pixel) gives, byte for byte,
// bin for bin and pixel left for pixel left.
#include "engine/kernels/ColorAnswers.h"
#include "engine/kernels/EngineKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace pxe;

uint32_t keyOf(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | 0xFF000000u; }
uint32_t labOf(uint32_t key) { return (key * 2654435761u) >> 8; }  // any answer of the key

TEST(ColorAnswersRow, PackedSamplesReadAsTheGeneralReadDoes) {
    // Long runs of one colour (longer and shorter than the look-ahead), runs of two pixels,
    // single pixels and a last pixel of its own; some colours not answered yet.
    const int w = 301;
    std::vector<uint8_t> row(3 * w);
    for (int x = 0; x < w; ++x) {
        const int v = x < 100 ? 7 : x < 140 ? 9 + (x / 2) % 3 : x < 260 ? (x * 37) % 11 : x == w - 1 ? 200 : 5;
        row[3 * x] = static_cast<uint8_t>(v), row[3 * x + 1] = static_cast<uint8_t>(v * 3), row[3 * x + 2] = 99;
    }
    std::vector<size_t> column(w);
    for (int x = 0; x < w; ++x) column[x] = 3 * static_cast<size_t>(x);

    for (const bool keepLab : {false, true}) {
        SCOPED_TRACE(keepLab ? "Lab kept" : "histogram only");
        struct Read {
            std::vector<uint8_t> rgba, lab;
            HistogramAccumulator sum;
            RowAnswers left;
        } reads[2];
        for (int packed = 0; packed < 2; ++packed) {
            ColorAnswers answers(false);
            for (int x = 0; x < w; ++x) {
                const uint32_t k = keyOf(&row[3 * x]);
                if (row[3 * x] % 4 != 2) answers.answer(k, k, labOf(k));  // 2, 6 and 10 wait
            }
            SampleLayout L;
            L.column = column.data();
            L.width = w;
            L.samplesAreRGB = true;
            L.packed = packed == 1;
            Read& r = reads[packed];
            r.rgba.assign(4 * w, 0);
            r.lab.assign(4 * w, 0);
            RowOut out;
            out.rgba = r.rgba.data();
            out.lab = keepLab ? r.lab.data() : nullptr;
            out.sum = &r.sum;
            out.whiteL = 255, out.whiteA = 128;
            RowScratch scratch;
            EXPECT_FALSE(readRowAnswered(answers, scratch, L, row.data(), 3, out, r.left));
            finishRowAnswered(answers, r.left, out);
        }
        EXPECT_EQ(reads[1].rgba, reads[0].rgba);
        EXPECT_EQ(reads[1].lab, reads[0].lab);
        EXPECT_EQ(reads[1].left.waiting, reads[0].left.waiting);
        EXPECT_EQ(reads[1].left.claimed, reads[0].left.claimed);
        for (int b = 0; b < kBinCount; ++b) {
            const auto &p = reads[1].sum.bins[b], &g = reads[0].sum.bins[b];
            ASSERT_EQ(p.weight, g.weight) << "bin " << b;
            ASSERT_EQ(p.sumL, g.sumL) << "bin " << b;
            ASSERT_EQ(p.sumA, g.sumA) << "bin " << b;
            ASSERT_EQ(p.sumB, g.sumB) << "bin " << b;
            ASSERT_EQ(p.maxDist2, g.maxDist2) << "bin " << b;
        }
        // Every pixel is in the histogram once, opaque: 255 a pixel.
        uint64_t n = 0;
        for (const auto& bin : reads[1].sum.bins) n += bin.weight;
        EXPECT_EQ(n, 255 * static_cast<uint64_t>(w));
    }
}

}  // namespace
