// The tiled preview in process: its hit tests and handle rectangles, the corner and centre
// drags' arithmetic, and the drawing itself read back pixel by pixel (mirrors, turns,
// shifts and the wrapped ring as the built repeat has them; the host buffer given back).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include <pisupport/Globals.h>
#include <testsupport/StandInBuffers.h>
#include <toolkit/Application.h>
#include <toolkit/Graphics.h>
#include <toolkit/Pasteboard.h>

#include "Iterana.h"
#include "IteranaProxy.h"
#include "IteranaProxyGeometry.h"

// Fontconfig keeps its configuration until the process ends; that is not ours to release.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using iterana::RapportRecord;
namespace proxy = iterana::proxy;

// A 40 × 30 motif of four flat quarters: red top left, green top right, blue bottom left,
// yellow bottom right; 3 × 3 repeats, offsets 0, every cell off. In a 240 × 180 view the
// fit is 2: cells are 80 × 60, cell (1, 1) is centred on (120, 90).
struct Fixture : ::testing::Test {
    RapportRecord r;
    tk::Size view{240, 180};
    tk::Image motif;

    void SetUp() override {
        tk::loadApplication();
        std::memset(&r, 0, sizeof r);
        r.motifWidth = 40;
        r.motifHeight = 30;
        r.resolution = 72;
        iterana::writeDefaults(r);
        for (auto& column : r.cells)
            for (auto& c : column) c.active = 0;
        std::vector<uint8_t> px(40 * 30 * 4);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                uint8_t* p = &px[size_t(y * 40 + x) * 4];
                const bool top = y < 15, left = x < 20;
                p[0] = top == left ? 255 : 0;
                p[1] = left ? 0 : 255;
                p[2] = !top && left ? 255 : 0;
                p[3] = 255;
            }
        motif = tk::Image::fromRGBA(px.data(), 40, 30, 40 * 4, tk::AlphaInfo::Last);
        r.proxyImage = &motif;
        iterana::gData = &r;
        sSPBasic = &testsupport::gBasic;
        testsupport::gBufferFailAt = -1;
    }
    void TearDown() override {
        r.proxyImage = nullptr;
        iterana::gData = nullptr;
        sSPBasic = nullptr;
        EXPECT_EQ(testsupport::gLiveBuffers, 0) << "the preview's buffer goes back in the same redraw";
    }

    // The preview as drawn into a view of `view`; row 0 of the image is the view's top.
    tk::Image render() {
        iterana::IteranaProxy v({0, 0, view.width, view.height});
        tk::BitmapContext ctx(int(view.width), int(view.height), tk::ColorSpace::deviceRGB());
        v.draw(ctx, v.bounds());
        return ctx.makeImage();
    }
};

enum Paint { White, Red, Green, Blue, Yellow, Other };
const char* paintName(Paint p) {
    static const char* names[] = {"white", "red", "green", "blue", "yellow", "other"};
    return names[p];
}
// The flat colour at a view point (y-up), frames and handles aside.
Paint paintAt(const tk::Image& im, double x, double y) {
    const tk::Color c = im.pixel(int(x), int(im.height() - 1 - int(y)));
    auto on = [](double v) { return v > 0.8; };
    auto off = [](double v) { return v < 0.2; };
    if (on(c.red) && on(c.green) && on(c.blue)) return White;
    if (on(c.red) && off(c.green) && off(c.blue)) return Red;
    if (off(c.red) && on(c.green) && off(c.blue)) return Green;
    if (off(c.red) && off(c.green) && on(c.blue)) return Blue;
    if (on(c.red) && on(c.green) && off(c.blue)) return Yellow;
    return Other;
}

using ProxyGeometry = Fixture;
using ProxyDrawing = Fixture;

TEST_F(ProxyGeometry, HitTestsGiveNoCellOutsideTheDrawnCells) {
    struct Case {
        const char* what;
        tk::Size view;
        float offsetH, offsetV;
        tk::Point p;
        std::optional<std::pair<int, int>> cell;
    } cases[] = {
        {"lower left cell", {240, 180}, 0, 0, {10, 10}, std::pair{0, 0}},
        {"centre cell", {240, 180}, 0, 0, {120, 90}, std::pair{1, 1}},
        {"last pixel", {240, 180}, 0, 0, {239.5, 179.5}, std::pair{2, 2}},
        {"right of the tile", {240, 180}, 0, 0, {240, 10}, std::nullopt},
        {"above the tile", {240, 180}, 0, 0, {10, 180}, std::nullopt},
        {"negative", {240, 180}, 0, 0, {-1, 10}, std::nullopt},
        {"view wider than the tile", {300, 180}, 0, 0, {250, 10}, std::nullopt},
        {"view taller than the tile", {240, 300}, 0, 0, {10, 200}, std::nullopt},
        // Row 1 shifted right by half a cell: its left edge shows the wrapped copy of column 2.
        {"row shift, wrapped copy", {240, 180}, 20, 0, {20, 100}, std::pair{2, 1}},
        {"row shift, first cell", {240, 180}, 20, 0, {100, 100}, std::pair{0, 1}},
        {"row shift leaves row 0", {240, 180}, 20, 0, {20, 10}, std::pair{0, 0}},
        {"negative row shift, wrapped copy", {240, 180}, -20, 0, {220, 100}, std::pair{0, 1}},
        // Column 1 shifted down by half a cell: low in row 0 lies the cell above.
        {"column shift down", {240, 180}, 0, 15, {100, 45}, std::pair{1, 1}},
        {"column shift, top edge shows row 0", {240, 180}, 0, 15, {100, 170}, std::pair{1, 0}},
        {"column shift leaves column 0", {240, 180}, 0, 15, {20, 45}, std::pair{0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r.offsetH = c.offsetH;
        r.offsetV = c.offsetV;
        const auto got = proxy::cellAt(r, c.view, c.p);
        ASSERT_EQ(got.has_value(), c.cell.has_value());
        if (got) {
            EXPECT_EQ(got->h, c.cell->first);
            EXPECT_EQ(got->v, c.cell->second);
        }
    }
    // Through the view: outside, the selection stays and a drop cell is refused.
    r.offsetH = r.offsetV = 0;
    r.selectedH = 2, r.selectedV = 1;
    iterana::IteranaProxy v({0, 0, 300, 180});
    v.GetSelectedCell({260, 10});
    EXPECT_EQ(r.selectedH, 2);
    EXPECT_EQ(r.selectedV, 1);
    int h = -7, vv = -7;
    EXPECT_FALSE(v.GetDropCell({260, 10}, &h, &vv));
    EXPECT_EQ(h, -7);
    v.GetSelectedCell({10, 100});
    EXPECT_EQ(r.selectedH, 0);
    EXPECT_EQ(r.selectedV, 1);
    // 20 × 20 of a tiny motif: every point of the view lands inside the grid.
    r.repeatCountH = r.repeatCountV = 20;
    r.patternWidth = 800, r.patternHeight = 600;
    for (double x = -5; x < 305; x += 7)
        for (double y = -5; y < 185; y += 7)
            if (const auto c = proxy::cellAt(r, {300, 180}, {x, y})) {
                ASSERT_TRUE(c->h >= 0 && c->h < 20 && c->v >= 0 && c->v < 20) << x << "," << y;
            }
}

TEST_F(ProxyGeometry, HandlesSitOnTheDrawnCellAndTurnWithIt) {
    r.selectedH = 1, r.selectedV = 1;
    proxy::setCommandFields(r, view);
    auto rect = [](const iterana::HandleRect& h) {
        return tk::Rect(double(h.x), double(h.y), double(h.width), double(h.height));
    };
    EXPECT_EQ(rect(r.centreHandle), tk::Rect(110, 80, 20, 20));
    // Lower right, upper right, upper left, lower left of the 80 × 60 cell.
    const tk::Rect straight[4] = {{155, 55, 10, 10}, {155, 115, 10, 10}, {75, 115, 10, 10}, {75, 55, 10, 10}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rect(r.cornerHandles[i]), straight[i]) << i;
    EXPECT_EQ(proxy::cornerAt(r, {160, 60}), 0);
    EXPECT_EQ(proxy::cornerAt(r, {80, 64.9}), 3);
    EXPECT_EQ(proxy::cornerAt(r, {120, 90}), -1);
    EXPECT_TRUE(proxy::inCentreHandle(r, {120, 90}));

    // A quarter turn clockwise at half size: the lower right corner comes to the lower left.
    r.cell(1, 1).rotation = 90;
    r.cell(1, 1).scale = 0.5f;
    proxy::setCommandFields(r, view);
    const double turned[4][2] = {{105, 70}, {135, 70}, {135, 110}, {105, 110}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(double(r.cornerHandles[i].x) + 5, turned[i][0], 1e-4) << i;
        EXPECT_NEAR(double(r.cornerHandles[i].y) + 5, turned[i][1], 1e-4) << i;
    }

    // With shifts the centre handle follows the drawn cell: right for a row, down for a column.
    r.cell(1, 1).rotation = 0;
    r.offsetH = 20, r.offsetV = 15;
    proxy::setCommandFields(r, view);
    EXPECT_EQ(rect(r.centreHandle), tk::Rect(150, 50, 20, 20));
    const proxy::Layout l = proxy::drawLayout(r, view);
    const proxy::DrawnCell at = proxy::drawnCell(r, l, 1, 1);
    const proxy::Affine m = proxy::cellTransform(r.cell(1, 1), at);
    EXPECT_EQ(m.tx, 160);
    EXPECT_EQ(m.ty, 60);

    // A selected cell outside the grid writes no handles.
    r.selectedH = 25;
    r.centreHandle = iterana::HandleRect{1, 2, 3, 4};
    proxy::setCommandFields(r, view);
    EXPECT_EQ(double(r.centreHandle.x), 1);
}

TEST_F(ProxyGeometry, CornerDragTurnsWithThePointerAndScalesByDistance) {
    r.selectedH = 1, r.selectedV = 1;  // centre (120, 90)
    auto around = [](double degrees, double radius = 40) {
        const double t = degrees * M_PI / 180;
        return tk::Point{120 + radius * std::cos(t), 90 + radius * std::sin(t)};
    };
    struct Turn {
        const char* what;
        double from, to;  // angles about the centre, counter-clockwise from east
        float angle;      // positive turns the cell clockwise
    } turns[] = {
        {"30 counter-clockwise in one quadrant", 10, 40, -30},
        {"30 clockwise in one quadrant", 40, 10, 30},
        {"counter-clockwise across the top", 80, 100, -20},
        {"counter-clockwise across the left", 170, 190, -20},
        {"clockwise across the left", 190, 170, 20},
        {"counter-clockwise across the bottom", 260, 280, -20},
        {"clockwise across the right", 10, -10, 20},
        {"half a turn", 0, 180, 180},
    };
    iterana::IteranaProxy v({0, 0, view.width, view.height});
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.what);
        EXPECT_NEAR(proxy::signedAngle(r, view, around(t.from), around(t.to)), t.angle, 0.05);
        EXPECT_NEAR(v.GetAngle(around(t.from), around(t.to)), t.angle, 0.05);
    }
    // Along one ray: no turn, and a cosine a hair beyond 1 gives no NaN.
    EXPECT_EQ(proxy::signedAngle(r, view, around(30), around(30, 80)), 0.0f);
    // From or to the centre itself: no turn, no scale.
    EXPECT_EQ(proxy::signedAngle(r, view, {120, 90}, around(45)), 0.0f);
    EXPECT_FALSE(proxy::scaleFactor(r, view, {120, 90}, around(45)).has_value());
    EXPECT_FALSE(proxy::scaleFactor(r, view, around(45), {120, 90}).has_value());
    EXPECT_EQ(v.GeScaleFactor({120, 90}, around(45)), 0.0f);
    // Twice as far from the centre doubles the scale.
    EXPECT_NEAR(*proxy::scaleFactor(r, view, around(20, 30), around(20, 60)), 2.0f, 1e-5);
    EXPECT_NEAR(v.GeScaleFactor(around(20, 30), around(70, 15)), 0.5f, 1e-5);
    EXPECT_EQ(proxy::boundedScale(INFINITY), 1.0f);
    EXPECT_EQ(proxy::boundedScale(1e9), 1e4f);
    EXPECT_EQ(proxy::boundedScale(0), 1e-6f);
}

TEST_F(ProxyGeometry, CentreDragKeepsOffsetsInsideAMotifAndCellsFollowThePointer) {
    r.selectedH = 1, r.selectedV = 1;
    // One and a half motif widths to the right (fit 2: 120 view units): half a width.
    proxy::dragOffsets(r, view, 0, 0, {120, 90}, {240, 90});
    EXPECT_FLOAT_EQ(r.offsetH, 20);
    EXPECT_FLOAT_EQ(r.offsetV, 0);
    proxy::dragOffsets(r, view, 0, 0, {120, 90}, {100, 90});
    EXPECT_FLOAT_EQ(r.offsetH, -10);
    // 20 up: the column shift, which draws downwards, becomes −10, and cell and handle rise by 20.
    const proxy::Layout l = proxy::drawLayout(r, view);
    const double before = proxy::cellTransform(r.cell(1, 1), proxy::drawnCell(r, l, 1, 1)).ty;
    proxy::dragOffsets(r, view, 0, 0, {120, 90}, {120, 110});
    EXPECT_FLOAT_EQ(r.offsetH, 0);
    EXPECT_FLOAT_EQ(r.offsetV, -10);
    EXPECT_EQ(proxy::cellTransform(r.cell(1, 1), proxy::drawnCell(r, l, 1, 1)).ty - before, 20);
    EXPECT_FLOAT_EQ(float(proxy::selectedCentre(r, view).y), 110);
    float dx = 0, dy = 0;
    iterana::IteranaProxy(tk::Rect{0, 0, 240, 180}).SetDeplacement({0, 0}, {30, -10}, &dx, &dy);
    EXPECT_FLOAT_EQ(dx, 15);
    EXPECT_FLOAT_EQ(dy, -5);
}

TEST_F(ProxyGeometry, ShiftRemainderNeverDividesByZero) {
    EXPECT_EQ(proxy::shiftRemainder(85, 40), 5);
    EXPECT_EQ(proxy::shiftRemainder(-50, 40), -10);
    EXPECT_EQ(proxy::shiftRemainder(39.5, 40), 39.5);
    EXPECT_EQ(proxy::shiftRemainder(5.5, 0.5), 0) << "a cell image under one pixel takes no shift";
    EXPECT_EQ(proxy::shiftRemainder(NAN, 40), 0);
    // A motif a fifth of a pixel wide in the view: cells of width 0, no shift, no fault.
    r.motifWidth = 0.1;
    r.patternWidth = 3;
    r.offsetH = 0.05f;
    const proxy::Layout l = proxy::drawLayout(r, view);
    EXPECT_EQ(l.cw, 0);
    EXPECT_EQ(proxy::drawnCell(r, l, 1, 1).dx, 0);
    (void)render();
}

TEST_F(ProxyDrawing, CellsAreMirroredBeforeTheyTurnAsTheBuiltRepeatHasThem) {
    struct Case {
        const char* what;
        double rotation;
        bool mirrorA, mirrorB;
        Paint topLeft, topRight;
    } cases[] = {
        {"plain", 0, false, false, Red, Green},
        {"first mirror: top and bottom change places", 0, true, false, Blue, Yellow},
        {"second mirror: left and right", 0, false, true, Green, Red},
        {"both", 0, true, true, Yellow, Blue},
        {"a quarter turn clockwise", 90, false, false, Blue, Red},
        {"first mirror, then the quarter turn", 90, true, false, Red, Blue},
        {"second mirror, then the quarter turn", 90, false, true, Yellow, Green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iterana::RapportCell& cell = r.cell(1, 1);
        cell.active = 1;
        cell.rotation = c.rotation;
        cell.mirrorA = c.mirrorA;
        cell.mirrorB = c.mirrorB;
        const tk::Image im = render();
        EXPECT_STREQ(paintName(paintAt(im, 100, 105)), paintName(c.topLeft));
        EXPECT_STREQ(paintName(paintAt(im, 140, 105)), paintName(c.topRight));
    }
}

// A turn by a hair (a file's 1e-10 or 1e-300 degrees, near a quarter or a half) draws as the
// unturned (or quarter-turned) cell, pixel for pixel, and every cell of a full grid is drawn.
TEST_F(ProxyDrawing, ACellTurnedByAHairDrawsAsUnturned) {
    auto pixels = [](const tk::Image& im) {
        std::vector<uint8_t> out;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const tk::Color c = im.pixel(x, y);
                for (double v : {c.red, c.green, c.blue, c.alpha}) out.push_back(uint8_t(v * 255 + 0.5));
            }
        return out;
    };
    for (int n : {2, 20}) {
        r.repeatCountH = r.repeatCountV = int16_t(n);
        r.patternWidth = r.patternHeight = 0;
        for (double square : {0.0, 90.0, 180.0, -270.0})
            for (double hair : {1e-10, 1e-300, -1e-10}) {
                SCOPED_TRACE(std::to_string(n) + " cells a side, " + std::to_string(square) + " degrees and a hair");
                for (auto& column : r.cells)
                    for (auto& c : column) c.active = 1, c.rotation = square;
                const auto plain = pixels(render());
                for (auto& column : r.cells)
                    for (auto& c : column) c.rotation = square + hair;
                EXPECT_TRUE(pixels(render()) == plain);
            }
    }
}

TEST_F(ProxyDrawing, ShiftsGoRightAndDownAndBringTheWrappedRingIntoView) {
    struct Case {
        const char* what;
        int h, v;  // the one active cell
        float offsetH, offsetV;
        struct Sample {
            double x, y;
            Paint paint;
        } samples[3];
    } cases[] = {
        // Column 1 shifted down by half a cell: the cell in row 0 shows its top half at
        // the bottom edge, and its wrapped copy above the tile its bottom half.
        {"column shift", 1, 0, 0, 15, {{100, 15, Red}, {100, 165, Blue}, {140, 165, Yellow}}},
        {"no column shift", 1, 0, 0, 0, {{100, 15, Blue}, {100, 45, Red}, {100, 165, White}}},
        // Row 1 shifted right by half a cell: column 2 shows its left half at the right edge,
        // its wrapped copy left of the tile its right half.
        {"row shift", 2, 1, 20, 0, {{220, 105, Red}, {20, 105, Green}, {20, 75, Yellow}}},
        {"no row shift: the ring stays outside", 2, 1, 0, 0, {{20, 105, White}, {180, 105, Red}, {220, 105, Green}}},
        // Negative shifts go the other way.
        {"negative row shift", 0, 1, -20, 0, {{20, 105, Green}, {220, 105, Red}, {60, 105, White}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto& column : r.cells)
            for (auto& cell : column) cell.active = 0;
        r.cell(c.h, c.v).active = 1;
        r.offsetH = c.offsetH;
        r.offsetV = c.offsetV;
        const tk::Image im = render();
        for (const auto& s : c.samples)
            EXPECT_STREQ(paintName(paintAt(im, s.x, s.y)), paintName(s.paint)) << s.x << "," << s.y;
    }
}

TEST_F(ProxyDrawing, APatternLargerThanItsMotifsKeepsEachAtTheTopLeftOfItsPlace) {
    // 3 × 3 in 180 × 135: places of 60 × 45, motifs of 40 × 30 (fit 4/3: 80 × 60 places in the
    // view, 53 × 40 motifs), each at the top left of its place as the engine pastes it.
    r.patternWidth = 180, r.patternHeight = 135;
    r.cell(1, 1).active = 1;
    const tk::Image im = render();
    const proxy::Layout l = proxy::drawLayout(r, view);
    ASSERT_EQ(l.cw, 53);
    ASSERT_EQ(l.sw, 80);
    EXPECT_EQ(paintAt(im, 84, 115), Red) << "top left of the place";
    EXPECT_EQ(paintAt(im, 128, 115), Green);
    EXPECT_EQ(paintAt(im, 84, 85), Blue);
    EXPECT_EQ(paintAt(im, 150, 115), White) << "the gap right of the motif";
    EXPECT_EQ(paintAt(im, 84, 65), White) << "the gap below it";
    // A click in the gap selects nothing; on the motif, its cell.
    EXPECT_FALSE(proxy::cellAt(r, view, {150, 115}).has_value());
    const auto c = proxy::cellAt(r, view, {100, 100});
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->h, 1);
    EXPECT_EQ(c->v, 1);
    r.selectedH = 1, r.selectedV = 1;
    const tk::Point centre = proxy::selectedCentre(r, view);
    EXPECT_NEAR(centre.x, 80 + 80 / 3.0, 1e-3);
    EXPECT_NEAR(centre.y, 120 - 20, 1e-3);
}

TEST_F(ProxyDrawing, WithoutABufferTheFrameAloneAndThePatternSizeIsFilledIn) {
    r.cell(1, 1).active = 1;
    r.patternWidth = 0;
    r.patternHeight = -3;
    tk::Image im = render();
    EXPECT_EQ(double(r.patternWidth), 120);
    EXPECT_EQ(double(r.patternHeight), 90);
    EXPECT_EQ(paintAt(im, 100, 105), Red);
    testsupport::gBufferFailAt = 0;
    im = render();
    EXPECT_EQ(paintAt(im, 100, 105), White);
    const tk::Color edge = im.pixel(0, 90);
    EXPECT_LT(edge.red, 0.7) << "the cyan outline, half a pixel inside";
    EXPECT_GT(edge.blue, 0.9);
    // No suite at all: the frame too, and nothing thrown.
    sSPBasic = nullptr;
    im = render();
    EXPECT_EQ(paintAt(im, 100, 105), White);
    // A cell scaled ten thousand times covers the tile with the (blended) middle of its motif.
    sSPBasic = &testsupport::gBasic;
    r.cell(1, 1).scale = 1e4f;
    im = render();
    EXPECT_NE(paintAt(im, 10, 10), White);
    EXPECT_NE(paintAt(im, 230, 170), White);
}

TEST_F(ProxyDrawing, DragImageFitsAndDropCopiesTheFiveSettings) {
    iterana::IteranaProxy v({0, 0, view.width, view.height});
    r.selectedH = 1, r.selectedV = 1;
    iterana::RapportCell& from = r.cell(1, 1);
    from.active = 1, from.rotation = 33, from.mirrorA = 1, from.mirrorB = 0, from.scale = 0.75f;
    for (tk::Size motifSize : {tk::Size{40, 30}, tk::Size{10, 100}, tk::Size{3000, 20}}) {
        r.motifWidth = motifSize.width, r.motifHeight = motifSize.height;
        const tk::Image im = v.dragImageOfSelectedCell();
        EXPECT_LE(im.width(), iterana::IteranaProxy::kDragSide);
        EXPECT_LE(im.height(), iterana::IteranaProxy::kDragSide);
    }
    r.motifWidth = 40, r.motifHeight = 30;
    from.active = 0;
    const tk::Image empty = v.dragImageOfSelectedCell();
    for (int y = 0; y < empty.height(); y += 5)
        for (int x = 0; x < empty.width(); x += 5) ASSERT_EQ(empty.pixel(x, y).alpha, 0);
    from.active = 1;

    tk::Pasteboard colour;
    colour.writeColor(tk::Color::rgb255(128, 26, 230));
    EXPECT_TRUE(tk::drop(v, {200, 20}, colour, &v).accepted());
    const iterana::RapportCell& to = r.cell(2, 0);
    EXPECT_EQ(to.active, 1);
    EXPECT_EQ(double(to.rotation), 33);
    EXPECT_EQ(to.mirrorA, 1);
    EXPECT_EQ(to.mirrorB, 0);
    EXPECT_EQ(float(to.scale), 0.75f);
    // Outside the cells nothing changes; a pasteboard without a colour never reaches the view.
    const RapportRecord before = r;
    tk::drop(v, {235, 175}, colour, &v);  // inside: cell (2, 2)
    EXPECT_EQ(r.cell(2, 2).active, 1);
    r.cell(2, 2) = before.cells[2][2];
    tk::drop(v, {-3, 20}, colour, &v);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    tk::Pasteboard text;
    text.setString("cell");
    EXPECT_FALSE(tk::drop(v, {200, 20}, text, &v).reached);
}

}  // namespace
