// The colour mathematics of the picker's views against the formulas they were built from:
// the wheel's pixels and harmony points, the brightness bar's bands, the tone wheel's base
// sets and cells, the gradient's cells and drop quadrants, the charts' labels.
#include "ColorMath.h"
#include "Reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tablora;

namespace {

constexpr double kPi = std::numbers::pi;

double angleOf(tk::Point p, tk::Point centre) {
    double a = std::atan2(p.y - centre.y, p.x - centre.x) * 180 / kPi;
    return a < 0 ? a + 360 : a;
}
double wrap(double degrees) { return std::fmod(std::fmod(degrees, 360) + 360, 360); }

// ---- wheel

TEST(WheelMath, PolarPositionAndPixelsAgainstTheFormula) {
    struct Case {
        int W, x, y;
        float L;
        double hue, s;  // expected polar position (hue < 0: not checked)
        const char* what;
    };
    const Case cases[] = {
        {200, 100, 100, 0.5f, 0, 0, "exact centre: hue 0, the grey of the brightness"},
        {200, 199, 100, 1, 0, 0.99, "three o'clock: red"},
        {200, 100, 199, 1, 0.25, 0.99, "six o'clock (row grows downward): hue 1/4"},
        {200, 1, 100, 1, 0.5, 0.99, "nine o'clock: cyan"},
        {200, 100, 1, 1, 0.75, 0.99, "twelve o'clock: hue 3/4"},
        {200, 170, 60, 0.8f, -1, 0.80623, "upper right quadrant"},
        {200, 0, 100, 1, -1, 1, "the rim itself is outside"},
        {200, 0, 0, 1, -1, 1.4142, "corner: background"},
        {2000, 1999, 1043, 1, -1, 0.999925, "rim band: alpha below 0.01"},
        {201, 100, 100, 0.3f, -1, 0.0070359, "odd width: no pixel at the exact centre"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float hue = -1, s = -1;
        getColorWheelValue(float(c.W) / 2, c.x, c.y, hue, s);
        EXPECT_NEAR(s, c.s, 1e-4);
        if (c.hue >= 0) EXPECT_NEAR(hue, c.hue, 1e-6);
        EXPECT_FALSE(std::isnan(hue));
        const Pixel8 got = wheelPixel(float(c.W) / 2, c.x, c.y, c.L);
        const ref::Px want = ref::wheel(c.W, c.x, c.y, c.L);
        EXPECT_NEAR(got.r, want.r, 1);
        EXPECT_NEAR(got.g, want.g, 1);
        EXPECT_NEAR(got.b, want.b, 1);
        EXPECT_EQ(got.a, want.a);
    }
    // The centre at brightness 0.5 and the rim band's alpha, exactly.
    EXPECT_EQ(wheelPixel(100, 100, 100, 0.5f), (Pixel8{127, 127, 127, 255}));
    EXPECT_LT(wheelPixel(1000, 1999, 1043, 1).a, 3);
    EXPECT_EQ(wheelPixel(100, 0, 0, 1), (Pixel8{237, 237, 237, 255}));
}

TEST(WheelMath, BrightnessOutsideTheRangeTakesTheNearestBound) {
    EXPECT_EQ(wheelPixel(100, 199, 100, 1.7f), wheelPixel(100, 199, 100, 1));
    EXPECT_EQ(wheelPixel(100, 199, 100, -0.4f), (Pixel8{0, 0, 0, 255}));
}

TEST(WheelMath, ViewPointToPixelStaysInsideTheImage) {
    struct Case {
        double px, py, H;
        int side;
        bool inside;
        int column, row;
    };
    const Case cases[] = {
        {10.7, 30.2, 200, 200, true, 10, 169},  // row = trunc(H - py)
        {0, 200, 200, 200, true, 0, 0},         // top left
        {199.9, 0.5, 200, 200, true, 199, 199},
        {200, 100, 200, 200, false, 0, 0},  // column W: on the rim of a saturated colour
        {100, 0, 200, 200, false, 0, 0},    // row H
        {-0.5, 100, 200, 200, true, 0, 100},  // trunc toward zero
        {-1, 100, 200, 200, false, 0, 0},
        {1e300, 100, 200, 200, false, 0, 0},
        {std::nan(""), 100, 200, 200, false, 0, 0},
    };
    for (const Case& c : cases) {
        int col = -7, row = -7;
        EXPECT_EQ(wheelPixelIndex(c.px, c.py, c.H, c.side, col, row), c.inside) << c.px << "," << c.py;
        if (c.inside) {
            EXPECT_EQ(col, c.column);
            EXPECT_EQ(row, c.row);
        }
    }
}

TEST(WheelMath, PlacingFromHueAndSaturation) {
    struct Case {
        double hue, s, x, y;
    };
    const Case cases[] = {
        {0, 1, 200, 100},    // red on the rim at three o'clock
        {0.25, 1, 100, 0},   // hue 1/4 at six o'clock (y up: the bottom)
        {0.5, 0.5, 50, 100},
        {0.75, 1, 100, 200},
        {0.3, 0, 100, 100},  // saturation 0: the centre
    };
    for (const Case& c : cases) {
        const tk::Point p = placeOnWheel(200, c.hue, c.s);
        EXPECT_NEAR(p.x, c.x, 1e-9) << c.hue;
        EXPECT_NEAR(p.y, c.y, 1e-9) << c.hue;
    }
    // A placed colour lies over a wheel pixel of its own hue and saturation.
    for (double hue : {0.1, 0.4, 0.9}) {
        const tk::Point p = placeOnWheel(400, hue, 0.6);
        int col = 0, row = 0;
        ASSERT_TRUE(wheelPixelIndex(p.x, p.y, 400, 400, col, row));
        float h = 0, s = 0;
        getColorWheelValue(200, col, row, h, s);
        EXPECT_NEAR(h, hue, 0.01);
        EXPECT_NEAR(s, 0.6, 0.01);
    }
}

TEST(WheelMath, HarmonyPointsLandAtTheirAngles) {
    const double W = 200, H = 200, d = 50;
    const tk::Point c{W / 2, H / 2};
    struct Case {
        double phi;
        // opposite, balance1, balance2, equi1, equi2, quadri1, quadri2
        double at[7];
    };
    const Case cases[] = {
        {30, {210, 85, -25, 150, -90, 140, 320}},
        {-30, {150, -85, 25, -150, 90, 260, 80}},
        {0, {180, 55, -55, 120, -120, 110, 290}},  // on the centre line: the upper rule
        {90, {270, 145, 35, 210, -30, 200, 380}},
        {200, {20, 145, 255, 80, 320, 130, 310}},  // below: names swap
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.phi);
        const double a = k.phi * kPi / 180;
        const tk::Point S{c.x + d * std::cos(a), c.y + d * std::sin(a)};
        const HarmonyPoints p = harmonyPoints(S, W, H, 55);
        const tk::Point got[7] = {p.opposite, p.balance1, p.balance2, p.equi1, p.equi2, p.quadri1, p.quadri2};
        for (int i = 0; i < 7; ++i) {
            EXPECT_NEAR(wrap(angleOf(got[i], c) - k.at[i] + 180), 180, 1e-3) << "point " << i;
            EXPECT_NEAR(std::hypot(got[i].x - c.x, got[i].y - c.y), d, 1e-4) << "point " << i;
        }
    }
}

TEST(WheelMath, HarmonyPointsOfTheCentreAreTheCentre) {
    const HarmonyPoints p = harmonyPoints({100, 100}, 200, 200, 55);
    for (tk::Point q : {p.opposite, p.balance1, p.balance2, p.equi1, p.equi2, p.quadri1, p.quadri2}) {
        EXPECT_DOUBLE_EQ(q.x, 100);
        EXPECT_DOUBLE_EQ(q.y, 100);
    }
}

TEST(WheelMath, HarmonyDistanceRoundedBelowTheOffsetGivesNoNaN) {
    // d in single precision rounds 0.7 down, so dx / d passes 1 by a hair.
    const HarmonyPoints p = harmonyPoints({100.7, 100}, 200, 200, 55);
    for (tk::Point q : {p.balance1, p.balance2, p.equi1, p.equi2, p.quadri1, p.quadri2}) {
        EXPECT_FALSE(std::isnan(q.x));
        EXPECT_FALSE(std::isnan(q.y));
    }
    EXPECT_NEAR(angleOf(p.balance1, {100, 100}), 55, 1e-3);
}

// ---- brightness bar

TEST(BrightnessMath, MarkerBands) {
    struct Case {
        float V;
        int band;  // -1: no band
    };
    const Case cases[] = {
        {0, -1}, {1, -1}, {0.5f, 49}, {0.999f, 98}, {0.005f, 0},
        {10.0f / 99 + 0.01005f, -1},  // in the gap after band 10's hundredth
        {10.0f / 99 + 0.005f, 10},
    };
    for (const Case& c : cases) {
        int found = -1, count = 0;
        for (int k = 0; k < kBrightnessBands; ++k)
            if (isMarkerBand(k, c.V)) found = k, ++count;
        EXPECT_EQ(found, c.band) << c.V;
        EXPECT_LE(count, 1);
    }
    EXPECT_FLOAT_EQ(bandBrightness(0), 0);
    EXPECT_FLOAT_EQ(bandBrightness(99), 1);
}

TEST(BrightnessMath, ClickHeightIsTheBrightnessHeldToTheBar) {
    const double cases[][3] = {{0, 100, 0}, {100, 100, 1}, {30, 100, 0.3}, {-25, 100, 0}, {260, 100, 1}, {55, 200, 0.275}};
    for (auto& c : cases) EXPECT_FLOAT_EQ(brightnessAt(c[0], c[1]), float(c[2])) << c[0];
}

// ---- tone wheel

void expectRGB(const RGBf& got, double r, double g, double b, const char* what) {
    EXPECT_NEAR(got.r, r, 1e-6) << what;
    EXPECT_NEAR(got.g, g, 1e-6) << what;
    EXPECT_NEAR(got.b, b, 1e-6) << what;
}

TEST(ToneMath, BaseSets) {
    const tk::Color black = tk::Color::black();
    // Ratio 1, absolute: red, yellow, green, cyan, blue, cyan again, white, black.
    const double abs1[8][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0, 0, 0}};
    const ToneBaseSet a1 = toneBaseSet(1, tk::Color::rgb(0.3, 0.6, 0.9), true);
    for (int i = 0; i < 8; ++i) expectRGB(a1[size_t(i)], abs1[i][0], abs1[i][1], abs1[i][2], "absolute T=1");
    // Ratio 0, absolute: 0..6 black, 7 white.
    const ToneBaseSet a0 = toneBaseSet(0, black, true);
    for (int i = 0; i < 7; ++i) expectRGB(a0[size_t(i)], 0, 0, 0, "absolute T=0");
    expectRGB(a0[7], 1, 1, 1, "absolute T=0");
    // Relative to black at ratio 1: the same hues as the absolute set.
    const ToneBaseSet r1 = toneBaseSet(1, black, false);
    for (int i = 0; i < 8; ++i) expectRGB(r1[size_t(i)], abs1[i][0], abs1[i][1], abs1[i][2], "relative to black");
    // Relative at 0.5: g2 unscaled at index 0, green and blue 1 at index 3, as given.
    const tk::Color s = tk::Color::rgb(0.2, 0.4, 0.6);
    const ToneBaseSet r = toneBaseSet(0.5f, s, false);
    const double rel[8][3] = {{0.5, 0.4, 0.3}, {0.5, 0.5, 0.3}, {0.1, 0.5, 0.3}, {0.1, 1, 1},
                              {0.1, 0.2, 0.5}, {0.1, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}};
    for (int i = 0; i < 8; ++i) expectRGB(r[size_t(i)], rel[i][0], rel[i][1], rel[i][2], "relative T=0.5");
}

TEST(ToneMath, CellsBlendSectorsAndRings) {
    const tk::Color s = tk::Color::rgb(0.2, 0.4, 0.6);
    const ToneBaseSet base = toneBaseSet(1, s, true);
    for (int i = 0; i < kToneSectors; ++i)
        for (int k = 1; k <= kToneRings; ++k) {
            const int a = i / 4, b = (a + 1) % 8, f = i % 4;
            double want[3], comp[3] = {s.red, s.green, s.blue};
            const RGBf A = base[size_t(a)], B = base[size_t(b)];
            const double am[3] = {A.r, A.g, A.b}, bm[3] = {B.r, B.g, B.b};
            for (int c = 0; c < 3; ++c) {
                const double M = (am[c] * (4 - f) + bm[c] * f) / 4;
                want[c] = (comp[c] * (7 - k) + M * k) / 7;
            }
            const RGBf got = toneCell(i, k, base, s);
            ASSERT_NEAR(got.r, want[0], 1e-6) << i << "," << k;
            ASSERT_NEAR(got.g, want[1], 1e-6) << i << "," << k;
            ASSERT_NEAR(got.b, want[2], 1e-6) << i << "," << k;
        }
    // Ring 7 of ratio 0: black to 281.25 degrees, greys up to white at sector 28, greys back.
    const ToneBaseSet zero = toneBaseSet(0, s, true);
    const double ring7[32] = {0,    0,   0,    0, 0, 0, 0, 0, 0, 0,   0,   0,    0, 0,    0,   0,
                              0,    0,   0,    0, 0, 0, 0, 0, 0, .25, .5,  .75,  1, .75,  .5,  .25};
    for (int i = 0; i < 32; ++i) expectRGB(toneCell(i, 7, zero, s), ring7[i], ring7[i], ring7[i], "ring 7, T=0");
    // Pure base colours in ring 7 at sectors 0, 4, ... 28.
    expectRGB(toneCell(8, 7, base, s), 0, 1, 0, "sector 8");
    expectRGB(toneCell(28, 7, base, s), 0, 0, 0, "sector 28 (index 7 at T=1 is black)");
    // Ring 1 is six sevenths the second colour.
    expectRGB(toneCell(0, 1, base, s), (0.2 * 6 + 1) / 7, 0.4 * 6 / 7, 0.6 * 6 / 7, "ring 1");
}

// ---- gradient

TEST(GradientMath, CornersAndCentre) {
    const GradientCorners k;
    expectRGB(gradientCell(0, 0, k), 0.9, 0.1, 1.0, "row 0 column 0: LR, bottom left");
    expectRGB(gradientCell(0, 15, k), 0.1, 0.1, 0.9, "LL, bottom right");
    expectRGB(gradientCell(15, 0, k), 0.1, 0.9, 0.1, "UR, top left");
    expectRGB(gradientCell(15, 15, k), 0.9, 0.1, 0.1, "UL, top right");
    const RGBf tl = gradientCell(0, 0, k);
    EXPECT_EQ(chartLabel('R', tl.r), "R: 229");
    EXPECT_EQ(chartLabel('G', tl.g), "G: 25");
    EXPECT_EQ(chartLabel('B', tl.b), "B: 255");
    for (int r : {7, 8})
        for (int c : {7, 8}) {
            auto mix = [&](double ul, double ll, double ur, double lr) {
                const double P = (ul * r + ll * (15 - r)) / 15, Q = (ur * r + lr * (15 - r)) / 15;
                return (P * c + Q * (15 - c)) / 15;
            };
            expectRGB(gradientCell(r, c, k), mix(0.9, 0.1, 0.1, 0.9), mix(0.1, 0.1, 0.9, 0.1), mix(0.1, 0.9, 0.1, 1.0),
                      "centre cells mix all four corners");
        }
    GradientCorners same;
    same.UL = same.UR = same.LL = same.LR = tk::Color::rgb(0.3, 0.5, 0.7);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) expectRGB(gradientCell(r, c, same), 0.3, 0.5, 0.7, "one colour everywhere");
}

TEST(GradientMath, DropQuadrants) {
    struct Case {
        double px, py;
        Corner corner;
    };
    const Case cases[] = {
        {10, 10, Corner::LR},   {10, 150, Corner::UR},  {150, 10, Corner::LL}, {150, 150, Corner::UL},
        {80, 10, Corner::LL},   // the vertical centre line belongs to the right
        {10, 80, Corner::UR},   // the horizontal one to the upper half
        {79.99, 79.99, Corner::LR},
        {-3, 400, Corner::UR},  // beyond the square: the quadrant it continues
    };
    for (const Case& c : cases) EXPECT_EQ(dropCorner(c.px, c.py, 160), c.corner) << c.px << "," << c.py;
    EXPECT_EQ(dropCorner(10, 10, 0), Corner::UL);  // a view of no width: no crash
}

// ---- charts

TEST(ChartMath, LabelsAndCellSizes) {
    EXPECT_EQ(chartLabel('R', 1.0), "R: 255");
    EXPECT_EQ(chartLabel('G', 0.5), "G: 127");
    EXPECT_EQ(chartLabel('B', 0), "B: 0");
    EXPECT_EQ(chartLabel('R', 1.3), "R: 255");  // a typed value beyond 1 is not wrapped
    EXPECT_EQ(chartLabel('R', -0.2), "R: 0");
    EXPECT_FALSE(chartCellFits(5, 40));
    EXPECT_FALSE(chartCellFits(30, 24));
    EXPECT_TRUE(chartCellFits(5.5, 24.5));
}

}  // namespace
