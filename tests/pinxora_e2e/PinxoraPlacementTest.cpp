// Designs that the filter must give back whole: OK writes only what this window made, every
// mode and depth keeps its transparency, and every pixel goes back to the place it was read
// from, whatever the layers' bounds, the canvas and the selection.
#include <gtest/gtest.h>

#include "E2E.h"

using namespace pinxora_e2e;

namespace {

// A layer of the stripes' colours at the given bounds; transparent where `covered` says no.
template <class Covered>
Layer stripedLayer(const std::string& name, VRect b, Covered covered) {
    const int32_t w = b.right - b.left, h = b.bottom - b.top;
    Layer l = Document::make(w, h, ColorMode::RGB, 8, true).layers[0];
    l.name = name;
    l.bounds = b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int dx = b.left + x;
            const auto c = stripeColor(ColorMode::RGB, std::clamp(dx * 3 / kW, 0, 2));
            for (int k = 0; k < 3; ++k) l.color[k].set(x, y, c[k]);
            l.transparency->set(x, y, covered(dx, b.top + y) ? 1.0 : 0.0);
        }
    return l;
}

// Runs the filter on `doc` saved as `name`, with the script; the document it saved.
std::optional<Document> runOn(const TempDir& dir, const Document& doc, const std::string& name, const std::string& script,
                              const std::string& options, testutil::CommandResult* result = nullptr) {
    saveDocument(doc, dir / name);
    const std::string out = dir / ("out-" + name);
    fs::remove(out);
    const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / name) + " " + options + " --play " +
                                    quote(writeScript(dir, name + ".play", script)) + " --save " + quote(out));
    if (result) *result = r;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    if (r.exitCode != 0 || !fs::exists(out)) return std::nullopt;
    return loadDocument(out);
}

}  // namespace

// OK writes only planes this window made: before a reduction (in a fresh home, on a new
// document of the last run's size, and after the first reduction is undone) OK cannot be
// pressed, and the document is given back as it came.
TEST(PinxoraStaleOk, OkWritesOnlyThisWindowsReduction) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(stripes(ColorMode::RGB, 8), dir / "first.tif");
    Document second = Document::make(kW, kH, ColorMode::RGB, 8);
    for (int c = 0; c < 3; ++c) second.layers[0].color[c].fill(0.5);
    saveDocument(second, dir / "second.tif");
    const auto ok = [&](const std::string& file, const std::string& lines) {
        return runHost(dir, "filter Pinxora64 " + quote(dir / file) + " --play " +
                                quote(writeScript(dir, "s.play", lines + "click Pinxora/okButton\n")) + " --save " +
                                quote(dir / "out.tif"));
    };
    // A fresh home: no planes at all.
    auto r = ok("second.tif", "");
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("disabled"), std::string::npos) << r.output;
    // The last run left planes of this size.
    r = ok("first.tif", "type Pinxora/colorsWanted 3\nclick Pinxora/computeReduction\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = ok("second.tif", "");
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("disabled"), std::string::npos) << r.output;
    r = ok("second.tif", "type Pinxora/colorsWanted 2\nclick Pinxora/computeReduction\nclick Pinxora/undoButton\n");
    EXPECT_EQ(r.exitCode, 3) << r.output;
    // Cancel gives the design back.
    r = runHost(dir, "filter Pinxora64 " + quote(dir / "second.tif") + " --play " +
                         quote(writeScript(dir, "c.play", "click Pinxora/cancelButton\n")) + " --save " + quote(dir / "out.tif"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: -128"), std::string::npos) << r.output;
    EXPECT_EQ(loadDocument(dir / "out.tif").layers[0].color[0].data, second.layers[0].color[0].data);
}

struct TransparencyCase {
    ColorMode mode;
    int depth;
};
class PinxoraTransparency : public ::testing::TestWithParam<TransparencyCase> {};

// The transparency plane is the one after the mode's colour planes, at every depth: the
// top half stays transparent and the rest comes back in its colours (16-bit CMYK's black
// ink is not taken for transparency).
TEST_P(PinxoraTransparency, EveryModeKeepsItsTransparency) {
    NEED_PLUGHOST();
    const auto [mode, depth] = GetParam();
    TempDir dir;
    Document in = stripes(mode, depth);
    in.layers[0].transparency = Channel(kW, kH, depth, 1.0);
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW; ++x) in.layers[0].transparency->set(x, y, 0.0);
    const auto out = runOn(dir, in, "in.tif", reduceAndOk(3, "Colorize Design"), "");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->layers[0].transparency);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            ASSERT_EQ(out->layers[0].transparency->get(x, y), y < kH / 2 ? 0.0 : 1.0) << x << "," << y;
            if (y < kH / 2) continue;
            const auto want = stripeColor(mode, std::min(2, x * 3 / kW));
            for (size_t k = 0; k < want.size(); ++k)
                ASSERT_NEAR(out->layers[0].color[k].get(x, y), want[k], 4.0 / 255) << x << "," << y << " plane " << k;
        }
}

INSTANTIATE_TEST_SUITE_P(Modes, PinxoraTransparency,
                         ::testing::Values(TransparencyCase{ColorMode::RGB, 8}, TransparencyCase{ColorMode::Gray, 8},
                                           TransparencyCase{ColorMode::Gray, 16}, TransparencyCase{ColorMode::CMYK, 8},
                                           TransparencyCase{ColorMode::CMYK, 16}, TransparencyCase{ColorMode::Lab, 8}));

struct PlacementCase {
    const char* name;
    VRect layer;                  // the target layer's bounds
    bool background;              // a full-canvas background under it
    std::optional<VRect> select;  // top, left, bottom, right
};
class PinxoraPlacement : public ::testing::TestWithParam<PlacementCase> {};

// Every pixel written back lands where it was read: inside the selection and the layer each
// pixel keeps its own stripe's colour and its transparency; outside the selection nothing
// changes; the layer neither grows nor moves.
TEST_P(PinxoraPlacement, EveryPixelGoesBackWhereItWasRead) {
    NEED_PLUGHOST();
    const PlacementCase c = GetParam();
    TempDir dir;
    Document in = Document::make(kW, kH, ColorMode::RGB, 8);
    for (int k = 0; k < 3; ++k) in.layers[0].color[k].fill(1.0);
    // The layer is covered except for its top row, so a transparent part shows where rows
    // could be gained or lost.
    Layer l = stripedLayer("motif", c.layer, [&](int, int y) { return y > c.layer.top; });
    std::string answer;
    if (c.background) {
        in.layers.push_back(l);
        in.targetLayer = 1;
        answer = "alert \"Colorize the selected Layer\"\n";
    } else {
        in.layers[0] = l;
    }
    std::string options = "--target-layer " + std::to_string(in.targetLayer);
    if (c.select)
        options += " --selection " + std::to_string(c.select->left) + "," + std::to_string(c.select->top) + "," +
                   std::to_string(c.select->right - c.select->left) + "," + std::to_string(c.select->bottom - c.select->top);
    const auto out = runOn(dir, in, "in.ora", answer + reduceAndOk(3, "Colorize Design"), options);
    ASSERT_TRUE(out);
    const Layer& before = in.layers[in.targetLayer];
    const Layer& after = out->layers.at(in.targetLayer);
    ASSERT_EQ(after.bounds.left, before.bounds.left) << c.name;
    ASSERT_EQ(after.bounds.top, before.bounds.top);
    ASSERT_EQ(after.width(), before.width());
    ASSERT_EQ(after.height(), before.height());
    ASSERT_TRUE(after.transparency);
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x) {
            const int dx = before.bounds.left + x, dy = before.bounds.top + y;
            ASSERT_EQ(after.transparency->get(x, y), before.transparency->get(x, y)) << c.name << " " << dx << "," << dy;
            const bool selected = !c.select || (dx >= c.select->left && dx < c.select->right && dy >= c.select->top &&
                                                dy < c.select->bottom);
            if (before.transparency->get(x, y) == 0) continue;
            for (int k = 0; k < 3; ++k) {
                if (selected)
                    ASSERT_NEAR(after.color[k].get(x, y), before.color[k].get(x, y), 4.0 / 255) << c.name << " " << dx << "," << dy;
                else
                    ASSERT_EQ(after.color[k].get(x, y), before.color[k].get(x, y)) << c.name << " " << dx << "," << dy;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, PinxoraPlacement,
    ::testing::Values(PlacementCase{"layer off the corner, selection across its edge", VRect{3, 6, 9, 18}, true, VRect{2, 4, 8, 14}},
                      PlacementCase{"selection inside the layer", VRect{3, 6, 9, 18}, true, VRect{4, 8, 8, 16}},
                      PlacementCase{"layer at 0,0, selection beyond it", VRect{0, 0, 6, 12}, true, VRect{2, 2, 10, 20}},
                      PlacementCase{"layer at 0,0 without a selection", VRect{0, 0, 6, 12}, true, std::nullopt},
                      PlacementCase{"only layer, off the corner, selection", VRect{3, 6, 9, 18}, false, VRect{2, 4, 8, 14}},
                      PlacementCase{"only layer, part off the canvas", VRect{-4, 16, 8, 40}, false, std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// All layers as one picture when the layers have different bounds: each layer is read at
// its own place, so the small bottom layer is not stretched and the canvas it leaves
// uncovered stays transparent in the target.
TEST(PinxoraPlacement, LayersOfDifferentBoundsComposeAtTheirPlaces) {
    NEED_PLUGHOST();
    TempDir dir;
    Document in = Document::make(kW, kH, ColorMode::RGB, 8, true);
    const VRect small{2, 0, 8, 8};  // red, the first stripe
    in.layers[0] = stripedLayer("small", small, [](int, int) { return true; });
    in.layers.push_back(stripedLayer("right", VRect{0, 0, kH, kW}, [](int x, int) { return x >= 16; }));
    in.targetLayer = 1;
    const auto out = runOn(dir, in, "in.ora", "alert \"Colorize All Layers\"\n" + reduceAndOk(3, "Colorize on Background"),
                           "--target-layer 1");
    ASSERT_TRUE(out);
    const Layer& t = out->layers.at(1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool inSmall = x >= small.left && x < small.right && y >= small.top && y < small.bottom;
            const bool covered = inSmall || x >= 16;
            ASSERT_EQ(t.transparency->get(x, y), covered ? 1.0 : 0.0) << x << "," << y;
            if (!covered) continue;
            const auto want = stripeColor(ColorMode::RGB, std::min(2, x * 3 / kW));
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(t.color[k].get(x, y), want[k], 4.0 / 255) << x << "," << y;
        }
}

// Each layer one colour: the layers are read at their own bounds and the colourway starts
// from their colours, so the export paints each layer's colour where it lies.
TEST(PinxoraPlacement, EachLayerOneColourAtItsPlaceInItsColour) {
    NEED_PLUGHOST();
    TempDir dir;
    Document in = Document::make(kW, kH, ColorMode::RGB, 8, true);
    const uint8_t red[3] = {200, 30, 40}, blue[3] = {40, 60, 200};
    in.layers[0] = Document::make(8, 6, ColorMode::RGB, 8, true).layers[0];
    in.layers[0].bounds = VRect{2, 2, 8, 10};
    Layer top = Document::make(6, kH, ColorMode::RGB, 8, true).layers[0];
    top.bounds = VRect{0, 18, kH, kW};
    for (int k = 0; k < 3; ++k) {
        in.layers[0].color[k].fill(red[k] / 255.0);
        top.color[k].fill(blue[k] / 255.0);
    }
    in.layers.push_back(top);
    saveDocument(in, dir / "in.ora");
    const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "in.ora") + " --play " +
                                    quote(writeScript(dir, "bg.play", "alert \"Each Layer corespond to one Color\"\n"
                                                                      "choose Pinxora/okPop \"Colorize on Background\"\n"
                                                                      "click Pinxora/okButton\n")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Document img = loadDocument(workPath(dir, "RGBfromChannel.tiff"));
    ASSERT_EQ(img.width, kW);
    ASSERT_EQ(img.height, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool inRed = x >= 2 && x < 10 && y >= 2 && y < 8, inBlue = x >= 18;
            for (int k = 0; k < 3; ++k) {
                const double want = inRed ? red[k] / 255.0 : inBlue ? blue[k] / 255.0 : 1.0;
                ASSERT_NEAR(img.layers[0].color[k].get(x, y), want, 3.0 / 255) << x << "," << y << " plane " << k;
            }
        }
}

// A layer far off the canvas: only what lies on the canvas is read and written, so the run
// takes the memory of the canvas and the layer keeps its bounds, with a selection or not.
TEST(PinxoraPlacement, ALayerFarOffTheCanvas) {
    NEED_PLUGHOST();
    TempDir dir;
    Document in = Document::make(64, 48, ColorMode::RGB, 8, true);
    in.layers[0].bounds = VRect{20000, 20000, 20048, 20064};
    for (const std::string options : {"", "--selection 4,4,20,20"}) {
        const auto out = runOn(dir, in, "far.ora", reduceAndOk(2, "Colorize Design"), options);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->layers[0].bounds.left, 20000) << options;
        EXPECT_EQ(out->layers[0].width(), 64) << options;
        EXPECT_EQ(out->layers[0].height(), 48) << options;
    }
}

// Very long strips keep at least one pixel a side in the working size: they are reduced and
// written back without an alert (a "No image!" would fail the script).
TEST(PinxoraPlacement, VeryLongStripsAreReducedAndWritten) {
    NEED_PLUGHOST();
    for (const auto& [w, h] : {std::pair{4000, 1}, std::pair{1, 8000}, std::pair{30000, 2}}) {
        TempDir dir;
        Document in = Document::make(w, h, ColorMode::RGB, 8);
        const bool wide = w > h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = wide ? x : y;
                const uint8_t* c = kStripes[i < (wide ? w : h) / 2 ? 0 : 2];
                for (int k = 0; k < 3; ++k) in.layers[0].color[k].set(x, y, c[k] / 255.0);
            }
        testutil::CommandResult r;
        const auto out = runOn(dir, in, "strip.tif", reduceAndOk(2, "Colorize Design"), "", &r);
        ASSERT_TRUE(out) << w << "x" << h;
        const int n = wide ? w : h;
        for (const int i : {0, n / 4, 3 * n / 4, n - 1}) {
            const uint8_t* c = kStripes[i < n / 2 ? 0 : 2];
            for (int k = 0; k < 3; ++k) {
                const double v = wide ? out->layers[0].color[k].get(i, h - 1) : out->layers[0].color[k].get(w - 1, i);
                EXPECT_NEAR(v, c[k] / 255.0, 4.0 / 255) << w << "x" << h << " at " << i;
            }
        }
    }
}
