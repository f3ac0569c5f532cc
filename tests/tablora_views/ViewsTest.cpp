// The colour views offscreen under a test owner: the wheel's image, picks, wells and
// markers; the brightness bar's bands and clicks; the tone wheel's and the gradient's cells
// as their snapshots show them, their picks, drags and drops.
#include "ChromaticCircleView.h"
#include "ColorMath.h"
#include "DegradeView.h"
#include "LuminosityView.h"
#include "Owner.h"
#include "Reference.h"
#include "ToneView.h"

#include <toolkit/Graphics.h>
#include <toolkit/Pasteboard.h>

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cmath>

// Fontconfig keeps its configuration until the process ends; that is not ours to release.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

using namespace tablora;
using tk::EventType;

namespace {

class Views : public ::testing::Test {
protected:
    void SetUp() override {
        tk::loadApplication();
        tk::Path::setDefaultLineWidth(1);
    }
};

void expectNear255(const tk::Color& got, double r, double g, double b, const std::string& what, int tolerance = 1) {
    EXPECT_NEAR(c255(got.red), c255(r), tolerance) << what;
    EXPECT_NEAR(c255(got.green), c255(g), tolerance) << what;
    EXPECT_NEAR(c255(got.blue), c255(b), tolerance) << what;
}

// The brightest channel over the 3 x 3 pixels around a view point of a view H high.
int brightestAround(const tk::Image& im, tk::Point p, double H) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const tk::Color c = im.pixel(int(p.x) + dx, int(H - p.y) + dy);
            best = std::max({best, c255(c.red), c255(c.green), c255(c.blue)});
        }
    return best;
}

tk::Point between(tk::Point a, tk::Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// ---- colour wheel

TEST_F(Views, WheelImageIsTheFormulaAndAPointReadsItsPixel) {
    TestOwner o;
    o.luminosity = 0.6f;
    chromaticCircleView v({0, 0, 64, 64}, &o);
    v.drawOnce();
    ASSERT_EQ(v.imageSide(), 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Pixel8 p = v.pixels()[size_t(y * 64 + x)];
            const ref::Px want = ref::wheel(64, x, y, 0.6f);
            ASSERT_NEAR(p.r, want.r, 1) << x << "," << y;
            ASSERT_NEAR(p.g, want.g, 1) << x << "," << y;
            ASSERT_NEAR(p.b, want.b, 1) << x << "," << y;
            ASSERT_EQ(p.a, want.a) << x << "," << y;
        }
    // View point (px, py) is column trunc(px), row trunc(H - py).
    for (tk::Point p : {tk::Point{10.5, 20.25}, tk::Point{32, 32}, tk::Point{40.9, 50.1}}) {
        const Pixel8 want = v.pixels()[size_t(int(64 - p.y) * 64 + int(p.x))];
        const tk::Color got = v.getColorAtPoint(p);
        EXPECT_EQ(c255(got.red), want.r);
        EXPECT_EQ(c255(got.green), want.g);
        EXPECT_EQ(c255(got.blue), want.b);
    }
    // Column W and row H lie outside the image: the background grey.
    for (tk::Point p : {tk::Point{64, 32}, tk::Point{32, 0}, tk::Point{-2, 30}})
        EXPECT_EQ(c255(v.getColorAtPoint(p).red), 237);
    // Drawn with row 0 at the top.
    const tk::Image shown = v.snapshotImage();
    for (auto [x, y] : {std::pair{40, 20}, std::pair{20, 40}, std::pair{45, 45}}) {
        const Pixel8 want = v.pixels()[size_t(y * 64 + x)];
        EXPECT_NEAR(c255(shown.pixel(x, y).red), want.r, 1);
        EXPECT_NEAR(c255(shown.pixel(x, y).green), want.g, 1);
        EXPECT_NEAR(c255(shown.pixel(x, y).blue), want.b, 1);
    }
}

TEST_F(Views, WheelImageIsMadeAnewWhenTheWidthChanges) {
    TestOwner o;
    chromaticCircleView v({0, 0, 64, 64}, &o);
    v.drawOnce();
    v.setFrame({0, 0, 100, 100});
    v.drawOnce();
    ASSERT_EQ(v.imageSide(), 100);
    ASSERT_EQ(v.pixels().size(), 100u * 100u);
    const ref::Px want = ref::wheel(100, 99, 50, o.luminosity);
    EXPECT_NEAR(v.pixels()[50 * 100 + 99].r, want.r, 1);
    EXPECT_EQ(c255(v.getColorAtPoint({99.5, 50}).alpha), want.a);
}

TEST_F(Views, WheelPickInsideTheCircleFillsTheWellsInOrder) {
    TestOwner o;
    o.luminosity = 1;
    chromaticCircleView v({0, 0, 200, 200}, &o);
    o.wheel = &v;
    v.drawOnce();
    v.mouseDown(mouse(EventType::LeftMouseDown, {150, 120}));
    const ref::Px want = ref::wheel(200, 150, 80, 1);
    EXPECT_EQ(c255(o.second.red), want.r);
    EXPECT_EQ(c255(o.second.green), want.g);
    EXPECT_EQ(c255(o.second.blue), want.b);
    ASSERT_EQ(o.wells.size(), 7u);
    const HarmonyPoints& h = v.harmony();
    const tk::Point at[7] = {h.opposite, h.balance1, h.balance2, h.equi1, h.equi2, h.quadri1, h.quadri2};
    const int16_t index[7] = {1, 4, 5, 2, 3, 6, 7};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(o.wells[i].first, index[i]);
        EXPECT_EQ(o.wells[i].second, v.getColorAtPoint(at[i])) << "well " << index[i];
    }
    const ref::Px opposite = ref::wheel(200, 50, 120, 1);  // (W - 150, H - 120)
    EXPECT_EQ(c255(o.wells[0].second.red), opposite.r);
    EXPECT_EQ(c255(o.wells[0].second.green), opposite.g);

    // Outside the circle, or exactly on its rim: nothing happens.
    o.calls.clear();
    o.wells.clear();
    v.mouseDragged(mouse(EventType::LeftMouseDragged, {195, 195}));
    v.mouseDown(mouse(EventType::LeftMouseDown, {0, 100}));
    EXPECT_TRUE(o.calls.empty());
    EXPECT_TRUE(o.wells.empty());
    EXPECT_EQ(v.selectedPoint(), (tk::Point{150, 120}));
    // A drag back inside picks again.
    v.mouseDragged(mouse(EventType::LeftMouseDragged, {60, 60}));
    EXPECT_EQ(v.selectedPoint(), (tk::Point{60, 60}));
    EXPECT_EQ(o.calls, std::vector<std::string>{"changeSecondColor"});
    EXPECT_EQ(o.wells.size(), 7u);
}

TEST_F(Views, WheelWellsOfAGreyAndOfAFullySaturatedColour) {
    TestOwner o;
    chromaticCircleView v({0, 0, 200, 200}, &o);
    v.drawOnce();
    // Saturation 0: every harmony point is the centre, the grey of the brightness.
    v.setCursorWithColor(tk::Color::rgb(0.4, 0.4, 0.4));
    EXPECT_EQ(v.selectedPoint(), (tk::Point{100, 100}));
    ASSERT_EQ(o.wells.size(), 7u);
    for (auto& [index, c] : o.wells) {
        EXPECT_EQ(c255(c.red), 178) << index;  // trunc(0.7 x 255)
        EXPECT_EQ(c.red, c.green);
        EXPECT_EQ(c.red, c.blue);
    }
    // Cyan, fully saturated: the point at nine o'clock on the rim, its opposite at column W,
    // off the image: the complement is the red of the nearest pixel inside, not the grey
    // around the wheel.
    o.wells.clear();
    v.setCursorWithColor(tk::Color::hsb(0.5, 1, 1));
    EXPECT_NEAR(v.selectedPoint().x, 0, 1e-9);
    ASSERT_EQ(o.wells.size(), 7u);
    EXPECT_EQ(o.wells[0].first, 1);
    EXPECT_EQ(c255(o.wells[0].second.red), 178);  // at the wheel's brightness, 0.7
    EXPECT_LE(c255(o.wells[0].second.green), 3);
    EXPECT_LE(c255(o.wells[0].second.blue), 3);
    EXPECT_EQ(c255(o.wells[0].second.alpha), 255);
    // Every other well is saturated too, opaque, and none is the background's grey.
    for (auto& [index, c] : o.wells) {
        EXPECT_GT(c.saturation(), 0.97) << index;
        EXPECT_EQ(c255(c.alpha), 255) << index;
    }
}

TEST_F(Views, WheelShowsTheMarkersOfItsMode) {
    TestOwner o;
    o.luminosity = 0.2f;  // a dark wheel: white strokes stand out
    chromaticCircleView v({0, 0, 200, 200}, &o);
    v.drawOnce();
    v.setCursorWithColor(tk::Color::hsb(0.1, 0.6, 1));
    const HarmonyPoints& h = v.harmony();
    const tk::Point S = v.selectedPoint();
    const std::vector<std::vector<tk::Point>> lines = {
        {},
        {between(S, between(S, h.opposite))},
        {between(S, h.equi1), between(h.equi1, h.equi2), between(h.equi2, S)},
        {between(S, h.balance1), between(h.balance1, h.balance2), between(h.balance2, S)},
        {between(S, h.quadri1), between(h.quadri1, h.opposite), between(h.opposite, h.quadri2), between(h.quadri2, S)},
    };
    for (int mode = 0; mode <= 4; ++mode) {
        o.mode = int16_t(mode);
        const tk::Image im = v.snapshotImage();
        EXPECT_GT(brightestAround(im, {S.x + 4, S.y}, 200), 150) << "selected point's circle, mode " << mode;
        for (int m = 1; m <= 4; ++m)
            for (tk::Point p : lines[size_t(m)]) {
                if (m == mode) EXPECT_GT(brightestAround(im, p, 200), 150) << "mode " << mode << " line of " << m;
                else if (mode == 0) EXPECT_LT(brightestAround(im, p, 200), 60) << "mode 0, line of " << m;
            }
    }
}

// ---- brightness bar

TEST_F(Views, BarShowsTheHueAtEveryBrightnessAndMarksTheSecondColour) {
    TestOwner o;
    o.second = tk::Color::hsb(0.6, 0.5, 0.5);
    luminosityView bar({0, 0, 20, 300}, &o);
    const tk::Image im = bar.snapshotImage();
    ASSERT_EQ(im.height(), 300);
    for (int k = 0; k < 100; ++k) {
        const int row = 300 - (3 * k + 2);  // band k is 3 high, band 0 at the bottom
        const tk::Color c = im.pixel(10, row);
        if (k == 49) {
            expectNear255(c, 1, 1, 1, "marker band");
            expectNear255(im.pixel(0, row), 0, 0, 0, "its black frame");
        } else {
            const tk::Color want = tk::Color::hsb(0.6, 0.5, k / 99.0);
            expectNear255(c, want.red, want.green, want.blue, "band " + std::to_string(k));
        }
    }
}

TEST_F(Views, BarClickSetsTheBrightnessThenRedrawsTheWheel) {
    TestOwner o;
    o.luminosity = 1;
    chromaticCircleView wheel({0, 0, 200, 200}, &o);
    o.wheel = &wheel;
    wheel.drawOnce();
    luminosityView bar({0, 0, 20, 100}, &o);
    bar.mouseDown(mouse(EventType::LeftMouseDown, {10, 25}));
    EXPECT_EQ(o.calls, (std::vector<std::string>{"setLuminosity 0.250000", "redrawCircle", "setHarmonyColors"}));
    const ref::Px want = ref::wheel(200, 150, 100, 0.25f);
    EXPECT_EQ(wheel.pixels()[100 * 200 + 150].r, want.r);
    EXPECT_EQ(wheel.pixels()[100 * 200 + 150].g, want.g);
    // A drag beyond the bar holds the brightness to its bounds.
    o.calls.clear();
    bar.mouseDragged(mouse(EventType::LeftMouseDragged, {10, 160}));
    bar.mouseDragged(mouse(EventType::LeftMouseDragged, {30, -40}));
    EXPECT_EQ(o.calls, (std::vector<std::string>{"setLuminosity 1.000000", "redrawCircle", "setHarmonyColors",
                                                 "setLuminosity 0.000000", "redrawCircle", "setHarmonyColors"}));
    EXPECT_EQ(wheel.pixels()[100 * 200 + 150], (Pixel8{0, 0, 0, 255}));  // black inside the circle
}

// ---- tone wheel

TEST_F(Views, ToneWheelSnapshotIsTheFormulaCellByCell) {
    struct Config {
        float tone;
        bool absolute;
    };
    for (Config cfg : {Config{100, true}, Config{40, false}, Config{0, true}}) {
        SCOPED_TRACE(std::to_string(cfg.tone) + (cfg.absolute ? " absolute" : " relative"));
        TestOwner o;
        o.second = tk::Color::rgb(0.2, 0.4, 0.6);
        o.tone = cfg.tone;
        o.absolute = cfg.absolute;
        toneView v({0, 0, 224, 224}, &o);
        const tk::Image im = v.snapshotImage();
        ASSERT_EQ(im.width(), 224);
        const ToneBaseSet base = toneBaseSet(cfg.tone / 100, o.second, cfg.absolute);
        const double R = 112;
        for (int k = 1; k <= 7; ++k)
            for (int i = 0; i < 32; ++i) {
                const double r = R * (k + 0.5) / 8, a = (11.25 * (i + 0.5)) * std::numbers::pi / 180;
                const tk::Point p{R + r * std::cos(a), R + r * std::sin(a)};  // counter-clockwise, y up
                const RGBf want = toneCell(i, k, base, o.second);
                expectNear255(im.pixel(int(p.x), int(224 - p.y)), want.r, want.g, want.b,
                              "sector " + std::to_string(i) + " ring " + std::to_string(k));
            }
        expectNear255(im.pixel(112, 112), 0.2, 0.4, 0.6, "centre disc");
        expectNear255(im.pixel(2, 2), 0.9, 0.9, 0.9, "ground");
    }
    EXPECT_EQ(tk::Path::defaultLineWidth(), 1.5);  // left for every later default outline
}

// The tone wheel drawn through its scratch bitmap is, byte for byte, the wheel drawn
// straight into the view's bitmap as it always was, at every size and setting; and the
// picker's own wheel is the render kept from before the scratch bitmap.
TEST_F(Views, ToneWheelIsThePixelsOfTheWheelDrawnStraightIntoItsBitmap) {
    struct Config {
        int side;
        tk::Color second;
        float tone;
        bool absolute;
    };
    const Config configs[] = {{280, tk::Color::rgb(1, 128 / 255.0, 0), 100, false},
                              {1000, tk::Color::rgb(0.2, 0.4, 0.6), 30, true},
                              {57, tk::Color::black(), 0, true},
                              {281, tk::Color::rgb(0.9, 0.05, 0.5), 70, false}};
    for (const Config& cfg : configs) {
        SCOPED_TRACE(std::to_string(cfg.side) + " at " + std::to_string(cfg.tone));
        TestOwner o;
        o.second = cfg.second;
        o.tone = cfg.tone;
        o.absolute = cfg.absolute;
        toneView v({0, 0, double(cfg.side), double(cfg.side)}, &o);
        tk::BitmapContext scratch(cfg.side, cfg.side), straight(cfg.side, cfg.side);
        for (int twice = 0; twice < 2; ++twice) v.drawWheel(scratch);  // the kept bitmap drawn again
        v.drawCells(straight);
        size_t differ = 0;
        for (int y = 0; y < cfg.side; ++y)
            differ += std::memcmp(scratch.pixels() + size_t(y) * scratch.bytesPerRow(),
                                  straight.pixels() + size_t(y) * straight.bytesPerRow(), size_t(cfg.side) * 4) != 0;
        EXPECT_EQ(differ, 0u) << "rows that differ";
    }
    // The window's tone wheel (280 a side, the host's orange, the relative set at full tone).
    TestOwner o;
    o.second = configs[0].second;
    o.absolute = false;
    toneView v({0, 0, 280, 280}, &o);
    const tk::Image shown = v.snapshotImage();
    const tk::Image kept = tk::Image::fromFile(std::string(SUITE_TEST_SOURCE_DIR) + "/tests/data/tablora/tone-wheel-280.png");
    ASSERT_EQ(kept.width(), 280);
    ASSERT_EQ(shown.width(), 280);
    int differ = 0;
    for (int y = 0; y < 280; ++y)
        for (int x = 0; x < 280; ++x) {
            const tk::Color a = shown.pixel(x, y), b = kept.pixel(x, y);
            differ += c255(a.red) != c255(b.red) || c255(a.green) != c255(b.green) || c255(a.blue) != c255(b.blue);
        }
    EXPECT_EQ(differ, 0) << "pixels unlike the kept render";
}

TEST_F(Views, ToneWheelClickKeepsThePixelAndADragCarriesItAlone) {
    TestOwner o;
    toneView v({0, 0, 224, 224}, &o);
    const tk::Image im = v.snapshotImage();
    // Before any click a drag carries nothing.
    const auto before = tk::lastDrag();
    v.mouseDragged(mouse(EventType::LeftMouseDragged, {150, 60}));
    EXPECT_EQ(tk::lastDrag().has_value(), before.has_value());
    if (before) EXPECT_NE(tk::lastDrag()->source, &v);

    v.mouseDown(mouse(EventType::LeftMouseDown, {150.7, 60.2}));
    ASSERT_TRUE(v.selectedColor());
    EXPECT_EQ(*v.selectedColor(), im.pixel(150, 163));
    v.mouseDragged(mouse(EventType::LeftMouseDragged, {151, 61}));
    const auto drag = tk::lastDrag();
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->source, &v);
    EXPECT_EQ(drag->pasteboard.types(), std::vector<std::string>{tk::kColorPasteboardType});
    ASSERT_TRUE(drag->pasteboard.readColor());
    EXPECT_EQ(*drag->pasteboard.readColor(), *v.selectedColor());
    EXPECT_EQ(drag->pasteboard.colorName(), "");
    EXPECT_EQ(drag->image.width(), 20);
    EXPECT_EQ(drag->image.height(), 20);
    expectNear255(drag->image.pixel(10, 10), v.selectedColor()->red, v.selectedColor()->green,
                  v.selectedColor()->blue, "drag image");
    EXPECT_EQ(drag->at, (tk::Point{141, 51}));
    EXPECT_TRUE(drag->slideBack);
    // A click on the view's far edge reads the snapshot's edge pixel.
    v.mouseDown(mouse(EventType::LeftMouseDown, {224, 0}));
    EXPECT_EQ(*v.selectedColor(), im.pixel(223, 223));
}

// ---- gradient

TEST_F(Views, GradientSnapshotIsTheFormulaCellByCell) {
    degradeView g({0, 0, 160, 200});  // taller than wide: the cells stay squares of width / 16
    const tk::Image im = g.snapshotImage();
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const RGBf want = gradientCell(r, c, g.corners());
            expectNear255(im.pixel(c * 10 + 5, 200 - (r * 10 + 5)), want.r, want.g, want.b,
                          "row " + std::to_string(r) + " column " + std::to_string(c));
        }
    expectNear255(im.pixel(2, 197), 0.9, 0.1, 1.0, "LR at the bottom left");
    expectNear255(im.pixel(157, 197), 0.1, 0.1, 0.9, "LL at the bottom right");
    expectNear255(im.pixel(2, 42), 0.1, 0.9, 0.1, "UR at the top left");
    expectNear255(im.pixel(157, 42), 0.9, 0.1, 0.1, "UL at the top right");
}

TEST_F(Views, GradientDropReplacesTheCornerOfItsQuadrant) {
    degradeView g({0, 0, 160, 160});
    struct Case {
        tk::Point at;
        Corner corner;
        tk::Color color;
    };
    const Case cases[] = {
        {{10, 10}, Corner::LR, tk::Color::rgb(1, 0, 0, 0.5)},
        {{10, 150}, Corner::UR, tk::Color::rgb(0, 1, 0)},
        {{80, 10}, Corner::LL, tk::Color::rgb(0, 0, 1)},
        {{150, 80}, Corner::UL, tk::Color::rgb(1, 1, 0)},
    };
    for (const Case& c : cases) {
        const tk::DropResult r = tk::dropColor(g, c.at, c.color);
        EXPECT_TRUE(r.accepted());
        const GradientCorners& k = g.corners();
        const tk::Color& got = c.corner == Corner::UL ? k.UL : c.corner == Corner::UR ? k.UR
                             : c.corner == Corner::LL ? k.LL : k.LR;
        EXPECT_EQ(got, tk::Color::rgb(c.color.red, c.color.green, c.color.blue, 1));
    }
    // No colour on the pasteboard: refused before the drop; a source allowing nothing too.
    tk::Pasteboard text;
    text.setString("Blue");
    EXPECT_FALSE(tk::drop(g, {10, 10}, text).accepted());
    tk::Pasteboard colour;
    colour.writeColor(tk::Color::white());
    EXPECT_FALSE(tk::drop(g, {10, 10}, colour, nullptr, tk::DragOperationNone).accepted());
    EXPECT_EQ(g.corners().LR, tk::Color::rgb(1, 0, 0));
    // One colour on all four: every cell that colour.
    for (tk::Point p : {tk::Point{10, 10}, tk::Point{10, 150}, tk::Point{150, 10}, tk::Point{150, 150}})
        tk::dropColor(g, p, tk::Color::rgb(0.2, 0.6, 0.4));
    const tk::Image im = g.snapshotImage();
    for (int y = 5; y < 160; y += 10)
        for (int x = 5; x < 160; x += 10) expectNear255(im.pixel(x, y), 0.2, 0.6, 0.4, "one colour");
}

TEST_F(Views, GradientClickAndDragAsTheToneWheel) {
    degradeView g({0, 0, 160, 160});
    g.mouseDown(mouse(EventType::LeftMouseDown, {5, 5}));
    ASSERT_TRUE(g.selectedColor());
    expectNear255(*g.selectedColor(), 0.9, 0.1, 1.0, "LR cell");
    g.mouseDragged(mouse(EventType::LeftMouseDragged, {20, 20}));
    ASSERT_TRUE(tk::lastDrag());
    EXPECT_EQ(tk::lastDrag()->source, &g);
    EXPECT_EQ(*tk::lastDrag()->pasteboard.readColor(), *g.selectedColor());
}

}  // namespace
