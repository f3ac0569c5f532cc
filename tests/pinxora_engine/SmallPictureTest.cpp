// Thumbnails made as they are rendered: the band renderers give the whole renderers' pixels,
// and the area reduction gives each copy pixel the mean of the picture under it.
#include "EngineFixture.h"
#include "FoundColor.h"

#include "engine/kernels/EngineKernels.h"

#include <toolkit/Graphics.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// The generator is seeded by the caller, so a failing case gives the same bytes on the next run.
std::vector<uint8_t> randomRGBA(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(4 * static_cast<size_t>(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(rng());
    // Starting at byte 3 and stepping 16 clears the alpha of every fourth pixel, counted on across
    // row ends: at width 37, row 0 has them in columns 0, 4, 8 and row 1 in columns 3, 7, 11.
    for (size_t i = 3; i < v.size(); i += 16) v[i] = 0;  // some transparent pixels, which pass no error on
    return v;
}

// The result points into the caller's vector, which must therefore outlive it and not be resized
// while it is in use.
pxe::RenderColors colours(std::vector<FoundColorEntry>& found) {
    found.assign(kMaxColors, FoundColorEntry{});
    const int rgb[4][3] = {{250, 20, 30}, {20, 40, 220}, {240, 240, 230}, {30, 160, 60}};
    pxe::RenderColors rc{};
    rc.found = found.data();
    rc.count = 4;
    for (int c = 0; c < 4; ++c) {
        found[c].red = static_cast<uint16_t>(rgb[c][0]);
        found[c].green = static_cast<uint16_t>(rgb[c][1]);
        found[c].blue = static_cast<uint16_t>(rgb[c][2]);
        // The output colour is the complement of the found one, 250, 20, 30 giving 5, 235, 225, so
        // the two cannot be mistaken for each other in the pixels.
        for (int k = 0; k < 3; ++k) rc.out[c][k] = static_cast<uint8_t>(255 - rgb[c][k]);
        rc.visible[c] = c != 2;
    }
    return rc;
}

TEST(SmallPictures, BandsGiveTheWholeRenderersPixels) {
    const int w = 37, h = 23;
    const auto rgba = randomRGBA(w, h, 7);
    std::vector<FoundColorEntry> found;
    const auto rc = colours(found);
    for (bool dither : {false, true}) {
        std::vector<uint8_t> whole(rgba.size());
        if (dither) pxe::renderDither(rc, rgba.data(), w, h, whole.data(), true);
        else pxe::renderFlat(rc, rgba.data(), w, h, whole.data(), true);
        // For 23 rows: single rows, a remainder of three, a remainder of one, exactly one band,
        // and a band taller than the picture.
        for (int band : {1, 5, 22, 23, 100}) {
            // Filled with a marker so that rows never handed over do not pass as rendered ones.
            std::vector<uint8_t> banded(rgba.size(), 0xA5);
            int next = 0;
            pxe::renderBands(rc, rgba.data(), w, h, dither, true, band, [&](int y0, int y1, const uint8_t* rows) {
                // Each band must start where the one before ended, with no gap, overlap or change
                // of order.
                EXPECT_EQ(y0, next);
                next = y1;
                std::memcpy(banded.data() + 4 * static_cast<size_t>(w) * y0, rows, 4 * static_cast<size_t>(w) * (y1 - y0));
            });
            EXPECT_EQ(next, h);
            EXPECT_EQ(banded, whole) << (dither ? "dither" : "flat") << ", bands of " << band;
        }
    }
}

TEST(SmallPictures, EachCopyPixelIsTheMeanOfThePictureUnderIt) {
    const struct {
        int w, h, dw, dh;
    } sizes[] = {{4, 2, 2, 1}, {7, 5, 3, 2}, {37, 23, 10, 9}, {37, 23, 37, 23}, {5, 5, 1, 1}, {9, 4, 9, 1}};
    for (const auto& s : sizes) {
        const auto src = randomRGBA(s.w, s.h, 11);
        // Three extra bytes after the last row keep the marker unless the reducer writes too far.
        std::vector<uint8_t> out(4 * static_cast<size_t>(s.dw) * s.dh + 3, 0xEE);
        pxe::AreaReducer reduce(s.w, s.h, s.dw, s.dh, out.data(), 4 * static_cast<size_t>(s.dw));
        ASSERT_TRUE(reduce.ok());
        // Rows in uneven bands, as the renderers hand them.
        for (int y0 = 0; y0 < s.h; y0 += 3) {
            // The last band may be shorter: 5 rows come as 0 to 3, then 3 to 5.
            const int y1 = std::min(s.h, y0 + 3);
            reduce.addRows(y0, y1, src.data() + 4 * static_cast<size_t>(s.w) * y0);
        }
        for (int j = 0; j < s.dh; ++j)
            for (int i = 0; i < s.dw; ++i)
                for (int k = 0; k < 4; ++k) {
                    // The copy pixel covers [i·w/dw, (i+1)·w/dw) × [j·h/dh, (j+1)·h/dh) of the picture.
                    const double x0 = double(i) * s.w / s.dw, x1 = double(i + 1) * s.w / s.dw;
                    const double y0 = double(j) * s.h / s.dh, y1 = double(j + 1) * s.h / s.dh;
                    double sum = 0, area = 0;
                    for (int y = 0; y < s.h; ++y)
                        for (int x = 0; x < s.w; ++x) {
                            // The weight is the overlap of the two pixels' areas, zero when they
                            // do not meet. From 7 columns to 3, copy column 0 covers 0 to 2.33, so
                            // source column 2 counts for a third and column 3 for nothing.
                            const double a = std::max(0.0, std::min(x1, x + 1.0) - std::max(x0, double(x))) *
                                             std::max(0.0, std::min(y1, y + 1.0) - std::max(y0, double(y)));
                            sum += a * src[4 * (static_cast<size_t>(y) * s.w + x) + k];
                            area += a;
                        }
                    const int got = out[4 * (static_cast<size_t>(j) * s.dw + i) + k];
                    // Rounding to the nearest integer is off by at most 0.5; the rest allows for
                    // floating-point error.
                    EXPECT_NEAR(got, sum / area, 0.51) << s.w << "x" << s.h << " to " << s.dw << "x" << s.dh << " at "
                                                       << i << "," << j << " channel " << k;
                }
        EXPECT_EQ(out.back(), 0xEE) << "written past the copy";
        // At equal size each copy pixel covers exactly one source pixel. The comparison runs over
        // the source's length, so the marker bytes stay out of it.
        if (s.dw == s.w && s.dh == s.h) EXPECT_TRUE(std::equal(src.begin(), src.end(), out.begin()));
    }
}

}  // namespace
