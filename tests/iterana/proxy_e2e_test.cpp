// The tiled preview end to end: plughost runs iterana64 on a motif of four flat quarters
// (red, green over blue, yellow) and the scripted user clicks, double-clicks, drags the
// handles with and without Option and Control, and drops one cell onto another. What the
// designer did is read back from the settings file OK writes; the whole session's repeat,
// built by the engine, is held against the repeat's geometric reference, and the preview's
// snapshot against the built repeat, pixel class by pixel class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <toolkit/Graphics.h>

#include "IteranaControler.h"
#include "IteranaProxyGeometry.h"
#include "RapportRecord.h"
#include "RepeatReference.h"
#include "TestUtil.h"
#include "host/Document.h"
#include "host/Formats.h"

using testutil::quote;
using testutil::run;
using testutil::TempDir;
using namespace repeatref;
namespace proxy = iterana::proxy;

namespace {

constexpr int kMotifW = 80, kMotifH = 60;

// Red top left, green top right, blue bottom left, yellow bottom right: every flip and
// quarter turn gives another picture.
host::Document quarters() {
    host::Document d = host::Document::make(kMotifW, kMotifH, host::ColorMode::RGB, 8);
    d.hRes = d.vRes = 72;
    for (int y = 0; y < kMotifH; ++y)
        for (int x = 0; x < kMotifW; ++x) {
            const bool top = y < kMotifH / 2, left = x < kMotifW / 2;
            d.layers[0].color[0].row(y)[x] = top == left ? 255 : 0;
            d.layers[0].color[1].row(y)[x] = left ? 0 : 255;
            d.layers[0].color[2].row(y)[x] = !top && left ? 255 : 0;
        }
    return d;
}

enum Paint { Ground, Red, Green, Blue, Yellow, Other };
Paint classify(int r, int g, int b, int a) {
    auto on = [](int v) { return v > 204; };
    auto off = [](int v) { return v < 51; };
    if (a < 51 || (on(r) && on(g) && on(b))) return Ground;
    if (a < 204) return Other;
    if (on(r) && off(g) && off(b)) return Red;
    if (off(r) && on(g) && off(b)) return Green;
    if (off(r) && off(g) && on(b)) return Blue;
    if (on(r) && on(g) && off(b)) return Yellow;
    return Other;
}

struct Session {
    TempDir dir;
    std::string home = dir / "home";
    testutil::CommandResult result;
    tk::Size view = iterana::IteranaControler::previewFrame().size;

    Session() { host::saveDocument(quarters(), dir / "motif.png"); }

    void play(const std::string& script) {
        std::ofstream(dir / "s.play") << script;
        result = run(quote(testutil::plughost()) + " --offscreen --home " + quote(home) + " --plugins " +
                     quote(testutil::pluginDir()) + " automate iterana64 " + quote(dir / "motif.png") + " --play " +
                     quote(dir / "s.play") + " --save " + quote(dir / "out.ora"));
    }
    // The settings file OK wrote, in a record of the run's layout.
    iterana::RapportRecord settings() const {
        iterana::RapportRecord r;
        std::memset(&r, 0, sizeof r);
        std::ifstream in(home + "/.config/Velorix/" + iterana::kPrefsFileName, std::ios::binary);
        in.read(reinterpret_cast<char*>(iterana::imageSlice(r)), iterana::kImageBytes);
        EXPECT_EQ(in.gcount(), std::streamsize(iterana::kImageBytes)) << result.output;
        return r;
    }
};

// The record a fresh run opens with (no settings file): 3 × 3, the checkerboard.
iterana::RapportRecord fresh() {
    iterana::RapportRecord r;
    std::memset(&r, 0, sizeof r);
    r.motifWidth = kMotifW, r.motifHeight = kMotifH, r.resolution = 72;
    iterana::writeDefaults(r);
    return r;
}

std::string at(tk::Point p) {
    std::ostringstream s;
    s.precision(10);
    s << p.x << " " << p.y;
    return s.str();
}
std::string mouse(const char* what, tk::Point p, int clicks = 1) {
    return std::string("mouse IteranaWindow/proxyView ") + what + " " + at(p) + (clicks > 1 ? " clicks " + std::to_string(clicks) : "") + "\n";
}
std::string press(tk::Point p, int clicks = 1) { return mouse("down", p, clicks) + mouse("up", p); }
std::string drag(tk::Point from, tk::Point to) { return mouse("down", from) + mouse("drag", to) + mouse("up", to); }

// A point of cell (h, v) a quarter of the way into it, away from its handles.
tk::Point inside(const iterana::RapportRecord& r, tk::Size view, int h, int v) {
    iterana::RapportRecord s = r;
    s.selectedH = int16_t(h), s.selectedV = int16_t(v);
    const tk::Point c = proxy::selectedCentre(s, view);
    const proxy::Layout l = proxy::drawLayout(s, view);
    return {c.x - l.cw / 4.0, c.y + l.ch / 4.0};
}

TEST(ProxyEndToEnd, ClicksSelectDoubleClicksSwitchAndOutsideNothingIsSelected) {
    Session s;
    const iterana::RapportRecord r0 = fresh();
    const proxy::Layout l = proxy::drawLayout(r0, s.view);
    ASSERT_GT(l.ah, 0);
    // The view is taller than the tile: above it lies no cell.
    const tk::Point outsideTop{20, l.ah + 30.0}, topCorner{s.view.width - 1, s.view.height - 1};
    // Each press is an undo step: two undos take back the outside click and the click on
    // (2, 1), not the double click before them.
    s.play(press(inside(r0, s.view, 0, 2)) + press(inside(r0, s.view, 0, 2), 2) + press(inside(r0, s.view, 2, 1)) +
           press(outsideTop) + "click IteranaWindow/doUndo\nclick IteranaWindow/doUndo\n" + press(topCorner) +
           press({-5, -5}) + "click IteranaWindow/okButton\n");
    ASSERT_EQ(s.result.exitCode, 0) << s.result.output;
    iterana::RapportRecord r = s.settings();
    EXPECT_EQ(r.selectedH, 0);
    EXPECT_EQ(r.selectedV, 2);
    EXPECT_EQ(r.cell(0, 2).active, 1) << "the double click switched it on";
    for (int h = 0; h < 20; ++h)
        for (int v = 0; v < 20; ++v)
            if (h != 0 || v != 2) ASSERT_EQ(r.cell(h, v).active, r0.cells[h][v].active) << h << "," << v;
    // The handles of the selected cell, as the preview computes them for its size.
    iterana::RapportRecord want = r0;
    want.selectedH = 0, want.selectedV = 2;
    proxy::setCommandFields(want, s.view);
    EXPECT_EQ(std::memcmp(&r.cornerHandles, &want.cornerHandles, sizeof r.cornerHandles), 0);
    EXPECT_EQ(std::memcmp(&r.centreHandle, &want.centreHandle, sizeof r.centreHandle), 0);
}

TEST(ProxyEndToEnd, CentreDragSetsOffsetsOptionAndControlLockThem) {
    const iterana::RapportRecord r0 = fresh();
    struct Case {
        const char* hold;
        double dx, dy;  // pattern pixels the pointer moves (y up)
        float offsetH, offsetV;
    } cases[] = {
        {nullptr, 1.5 * kMotifW, 0, kMotifW / 2.0f, 0},  // one and a half widths: half a width
        {nullptr, -10, -15, -10, 15},                     // down: the columns shift down
        {"option", 30, 20, 30, 0},
        {"control", 30, 20, 0, -20},
        {"option control", 30, 20, 0, 0},
        {nullptr, 0, 0, 0, 0},  // pressed and released in place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hold ? c.hold : "no key") + " " + std::to_string(c.dx) + "," + std::to_string(c.dy));
        Session s;
        iterana::RapportRecord r = r0;
        r.selectedH = 1, r.selectedV = 1;
        const double fit = proxy::drawLayout(r, s.view).fit;
        const tk::Point centre = proxy::selectedCentre(r, s.view);
        std::string script = press(inside(r0, s.view, 1, 1));
        if (c.hold) script += std::string("hold ") + c.hold + "\n";
        script += drag(centre, {centre.x + c.dx * fit, centre.y + c.dy * fit});
        script += "hold none\nclick IteranaWindow/okButton\n";
        s.play(script);
        ASSERT_EQ(s.result.exitCode, 0) << s.result.output;
        iterana::RapportRecord got = s.settings();
        EXPECT_NEAR(got.offsetH, c.offsetH, 2e-3);
        EXPECT_NEAR(got.offsetV, c.offsetV, 2e-3);
    }
}

TEST(ProxyEndToEnd, CornerDragTurnsWithThePointerAndScales) {
    const iterana::RapportRecord r0 = fresh();
    struct Case {
        const char* hold;
        double turn;     // degrees about the centre, counter-clockwise on screen
        double stretch;  // distance from the centre, times
        double rotation;
        float scale;
    } cases[] = {
        {nullptr, 30, 2, -30, 2.0f},
        {nullptr, -90, 0.5, 90, 0.5f},
        {"option", 30, 2, -30, 1.0f},
        {"control", 30, 2, 0, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hold ? c.hold : "no key") + " " + std::to_string(c.turn));
        Session s;
        iterana::RapportRecord r = r0;
        r.selectedH = 1, r.selectedV = 1;
        proxy::setCommandFields(r, s.view);
        const tk::Point centre = proxy::selectedCentre(r, s.view);
        const tk::Point corner{double(r.cornerHandles[0].x) + 5, double(r.cornerHandles[0].y) + 5};
        const double t = c.turn * M_PI / 180, ux = corner.x - centre.x, uy = corner.y - centre.y;
        const tk::Point to{centre.x + c.stretch * (ux * std::cos(t) - uy * std::sin(t)),
                           centre.y + c.stretch * (ux * std::sin(t) + uy * std::cos(t))};
        std::string script = press(inside(r0, s.view, 1, 1));
        if (c.hold) script += std::string("hold ") + c.hold + "\n";
        script += drag(corner, to) + "hold none\nclick IteranaWindow/okButton\n";
        s.play(script);
        ASSERT_EQ(s.result.exitCode, 0) << s.result.output;
        iterana::RapportRecord got = s.settings();
        EXPECT_NEAR(double(got.cell(1, 1).rotation), c.rotation, 0.05);
        EXPECT_NEAR(float(got.cell(1, 1).scale), c.scale, 1e-3);
    }
}

// Counts typed, the row offset by its preset, the column offset by the centre handle, a
// cell turned by its corner, one mirrored, one dropped onto another: the settings file's
// repeat, built by the engine, is the reference's, and the preview shows what was built.
// The pattern at its minimum (motifs edge to edge), or typed larger (each motif at the top
// left of its place, gaps right of and below it).
class Session4x3 : public ::testing::TestWithParam<tk::Size> {};

TEST_P(Session4x3, BuildsWhatThePreviewShows) {
    Session s;
    const int PW = int(GetParam().width), PH = int(GetParam().height);
    // 4 × 3 of 80 × 60, the checkerboard.
    iterana::RapportRecord r = fresh();
    r.repeatCountH = 4, r.repeatCountV = 3;
    r.patternWidth = PW, r.patternHeight = PH;
    r.offsetH = kMotifW / 2.0f;
    const double fit = proxy::drawLayout(r, s.view).fit;
    std::string script = "type IteranaWindow/repeatsH 4\ntype IteranaWindow/repeatsV 3\n";
    script += PW == 4 * kMotifW && PH == 3 * kMotifH ? "click IteranaWindow/rapportMin\n"
                                                     : "type IteranaWindow/documentH " + std::to_string(PW) +
                                                           "\ntype IteranaWindow/documentV " + std::to_string(PH) + "\n";
    script += "choose IteranaWindow/popDownH #3\n";
    // The column offset: the centre handle of cell (1, 1) dragged 15 pixels down.
    script += press(inside(r, s.view, 1, 1));
    r.selectedH = 1, r.selectedV = 1;
    tk::Point c = proxy::selectedCentre(r, s.view);
    script += drag(c, {c.x, c.y - 15 * fit});
    r.offsetV = 15;
    // Cell (2, 1) turned a quarter clockwise by its lower right corner.
    script += press(inside(r, s.view, 2, 1));
    r.selectedH = 2, r.selectedV = 1;
    proxy::setCommandFields(r, s.view);
    c = proxy::selectedCentre(r, s.view);
    const tk::Point corner{double(r.cornerHandles[0].x) + 5, double(r.cornerHandles[0].y) + 5};
    script += drag(corner, {c.x + (corner.y - c.y), c.y - (corner.x - c.x)});
    // Cell (1, 0) flipped top to bottom; then (2, 1) dragged onto (0, 2), which was off.
    script += press(inside(r, s.view, 1, 0)) + "click IteranaWindow/symH\n";
    const tk::Point from = inside(r, s.view, 2, 1), onto = inside(r, s.view, 0, 2);
    script += mouse("down", from) + mouse("drag", {from.x + 20, from.y}) + mouse("up", {from.x + 20, from.y});
    script += "drop IteranaWindow/proxyView " + at(onto) + " rgb 128 26 230 from IteranaWindow/proxyView\n";
    script += "snapshot IteranaWindow/proxyView " + s.dir / "preview.png" + "\nclick IteranaWindow/okButton\n";
    s.play(script);
    ASSERT_EQ(s.result.exitCode, 0) << s.result.output;

    iterana::RapportRecord got = s.settings();
    ASSERT_EQ(got.repeatCountH, 4);
    ASSERT_EQ(got.repeatCountV, 3);
    EXPECT_EQ(double(got.patternWidth), PW);
    EXPECT_EQ(double(got.patternHeight), PH);
    EXPECT_FLOAT_EQ(got.offsetH, 40);
    EXPECT_NEAR(got.offsetV, 15, 2e-3);
    EXPECT_NEAR(double(got.cell(2, 1).rotation), 90, 0.05);
    EXPECT_EQ(got.cell(1, 0).mirrorA, 1);
    const iterana::RapportCell &a = got.cell(2, 1), &b = got.cell(0, 2);
    EXPECT_EQ(b.active, 1);
    EXPECT_EQ(double(b.rotation), double(a.rotation));
    EXPECT_EQ(b.mirrorA, a.mirrorA);
    EXPECT_EQ(b.mirrorB, a.mirrorB);
    EXPECT_EQ(float(b.scale), float(a.scale));

    // The engine's repeat against the reference of the settings it was built from.
    Case ref{"session", kMotifW, kMotifH, 72, 4, 3, got.offsetH, got.offsetV, {}, double(PW), double(PH)};
    ref.exact = false;
    for (int h = 0; h < 4; ++h)
        for (int v = 0; v < 3; ++v)
            if (got.cell(h, v).active)
                ref.cells.push_back({h, v, double(got.cell(h, v).rotation), got.cell(h, v).mirrorA != 0,
                                     got.cell(h, v).mirrorB != 0, float(got.cell(h, v).scale)});
    const host::Document out = host::loadDocument(s.dir / "out.ora");
    ASSERT_EQ(out.width, PW);
    ASSERT_EQ(out.height, PH);
    ASSERT_EQ(out.layers.size(), 3u);
    const Rgba built = onCanvas(out, out.layers[2]);
    const Rgba motif = cut(out, out.layers[1], VRect{0, 0, kMotifH, kMotifW});
    const Differences d = compareImages(reference(ref, motif, PW, PH), built);
    EXPECT_LT(d.mean, 2.0);
    EXPECT_LT(d.alphaMismatch, PW + PH);
    EXPECT_LT(d.over, 2 * (PW + PH));

    // The preview, where the tile sits at the bottom left of the view, against the build.
    const tk::Image preview = tk::Image::fromFile(s.dir / "preview.png");
    ASSERT_EQ(preview.width(), int(s.view.width));
    const proxy::Layout l = proxy::drawLayout(got, s.view);
    int agree = 0, differ = 0, coloured = 0;
    int cellAgree[4][3] = {}, cellSamples[4][3] = {};
    for (int py = 0; py < l.ah; py += 2)
        for (int px = 0; px < l.aw; px += 2) {
            const double X = (px + 0.5) / l.fit, Y = (py + 0.5) / l.fit;
            if (X >= PW || Y >= PH) continue;
            const uint8_t* q = built.at(int(X), int(Y));
            const Paint want = classify(q[0], q[1], q[2], q[3]);
            const tk::Color pc = preview.pixel(px, preview.height() - l.ah + py);
            const Paint seen = classify(int(pc.red * 255), int(pc.green * 255), int(pc.blue * 255), 255);
            if (want == Other || seen == Other) continue;
            (want == seen ? agree : differ)++;
            if (want != Ground) ++coloured;
            const int h = std::min(3, int(X * 4 / PW)), v = 2 - std::min(2, int(Y * 3 / PH));
            ++cellSamples[h][v];
            if (want == seen) ++cellAgree[h][v];
        }
    EXPECT_GT(coloured, 5000);
    EXPECT_GT(agree, 30 * differ) << agree << " samples agree, " << differ << " differ";
    // Slot by slot too, so that no one mirrored, turned or shifted cell hides in the total.
    for (int h = 0; h < 4; ++h)
        for (int v = 0; v < 3; ++v) EXPECT_GT(cellAgree[h][v], cellSamples[h][v] * 9 / 10) << "slot " << h << "," << v;
}

INSTANTIATE_TEST_SUITE_P(Pattern, Session4x3, ::testing::Values(tk::Size{320, 180}, tk::Size{400, 220}),
                         [](const auto& info) { return info.param.width == 320 ? std::string("minimum") : std::string("larger"); });

}  // namespace
