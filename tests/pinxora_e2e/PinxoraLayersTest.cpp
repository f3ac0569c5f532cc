// The designer's picture kept through a layered document: a layer below full opacity keeps
// its colours and its opacity, soft edges keep their colour and alpha, the composite shows
// each layer at its opacity.
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "E2E.h"
#include "PinxoraData.h"

using namespace pinxora_e2e;

namespace {

constexpr int W = 48, H = 32;
using RGB = std::array<int, 3>;
const RGB kGround{230, 220, 190};
// Two flat colours on each motif layer: the 70 % layer in the top half, the one at 90 % inside
// the 80 % group in the bottom half.
const RGB kTop[2] = {{39, 71, 110}, {184, 67, 58}};
const RGB kBottom[2] = {{47, 107, 79}, {242, 179, 61}};

// CIE 1976 difference of two sRGB colours (D65).
double deltaE(const RGB& p, const RGB& q) {
    const auto lab = [](const RGB& c) {
        double v[3];
        for (int k = 0; k < 3; ++k) {
            const double u = c[k] / 255.0;
            v[k] = u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
        }
        const double x = (0.4124 * v[0] + 0.3576 * v[1] + 0.1805 * v[2]) / 0.95047;
        const double y = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
        const double z = (0.0193 * v[0] + 0.1192 * v[1] + 0.9505 * v[2]) / 1.08883;
        const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
        return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
    };
    const auto a = lab(p), b = lab(q);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

RGB colourAt(const Layer& l, int x, int y) {
    RGB c;
    for (int k = 0; k < 3; ++k) c[k] = static_cast<int>(std::lround(l.color[k].get(x, y) * 255));
    return c;
}
int alphaAt(const Layer& l, int x, int y) {
    return l.transparency ? static_cast<int>(std::lround(l.transparency->get(x, y) * 255)) : 255;
}

Layer flatLayer(const std::string& name, const RGB& c, bool transparent) {
    Layer l = Document::make(W, H, ColorMode::RGB, 8, true).layers[0];
    l.name = name;
    for (int k = 0; k < 3; ++k) l.color[k].fill(c[k] / 255.0);
    l.transparency->fill(transparent ? 0.0 : 1.0);
    return l;
}

// Ground; "Top" at 70 %; a group at 80 % holding "Bottom" at 90 %.
Document motifs() {
    Document d = Document::make(W, H, ColorMode::RGB, 8, true);
    d.layers[0] = flatLayer("Ground", kGround, false);
    Layer top = flatLayer("Top", kTop[0], true);
    Layer bottom = flatLayer("Bottom", kBottom[0], true);
    for (int y = 0; y < H; ++y)
        for (int x = 4; x < W - 4; ++x) {
            const bool right = x >= W / 2;
            Layer& l = y < H / 2 ? top : bottom;
            const RGB& c = y < H / 2 ? kTop[right] : kBottom[right];
            if (y % (H / 2) < 3 || y % (H / 2) > H / 2 - 4) continue;
            for (int k = 0; k < 3; ++k) l.color[k].set(x, y, c[k] / 255.0);
            l.transparency->set(x, y, 1.0);
        }
    top.opacity = 179;
    bottom.opacity = 230;
    LayerGroup g;
    g.name = "Motifs";
    g.opacity = 0.8;
    d.groups = {g};
    bottom.group = 0;
    d.layers.push_back(top);
    d.layers.push_back(bottom);
    d.validate();
    return d;
}

std::string script(const std::string& answer, int colors, const std::string& rendering, const std::string& output) {
    return "alert \"" + answer + "\"\ntype Pinxora/colorsWanted " + std::to_string(colors) +
           "\nclick Pinxora/computeReduction\nchoose Pinxora/renderingPop \"" + rendering +
           "\"\nchoose Pinxora/segmentedControl #1\nchoose Pinxora/okPop \"" + output + "\"\nclick Pinxora/okButton\n";
}

// The found colours the record kept at OK.
std::vector<RGB> foundColours(const TempDir& dir) {
    const auto bytes = readFileBytes(prefsPath(dir));
    std::vector<RGB> out;
    if (bytes.size() < sizeof(PinxoraStateRecord)) return out;
    const auto* s = reinterpret_cast<const PinxoraStateRecord*>(bytes.data());
    for (int i = 0; i < std::clamp<int>(s->colorCount, 0, kMaxColors); ++i)
        out.push_back({s->foundColors[i].red, s->foundColors[i].green, s->foundColors[i].blue});
    return out;
}

}  // namespace

// The selected layer is reduced in its own colours and keeps its opacity, at 70 % and inside
// a group at 80 %, under both renderings; "Colorize on Background" shows each layer at its
// opacity (the colours found are those the designer sees).
TEST(PinxoraLayers, ALayerBelowFullOpacityKeepsItsColoursAndItsOpacity) {
    NEED_PLUGHOST();
    TempDir dir;
    const Document in = motifs();
    saveDocument(in, dir / "in.ora");
    const Document::Composite shown = in.composite();
    struct Case {
        int target;
        const char* answer;
        const char* rendering;
        const char* output;
        int colors;
    };
    const Case cases[] = {
        {1, "Colorize the selected Layer", "Flat colours", "Colorize Design", 2},
        {1, "Colorize the selected Layer", "Coverage planes", "Colorize Design", 2},
        {2, "Colorize the selected Layer", "Flat colours", "Colorize Design", 2},
        {2, "Colorize the selected Layer", "Coverage planes", "Colorize Design", 2},
        {0, "Colorize All Layers", "Flat colours", "Colorize on Background", 5},
        {0, "Colorize All Layers", "Coverage planes", "Colorize on Background", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("layer ") + std::to_string(c.target) + ", " + c.rendering + ", " + c.output);
        const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "in.ora") + " --target-layer " +
                                        std::to_string(c.target) + " --play " +
                                        quote(writeScript(dir, "run.play", script(c.answer, c.colors, c.rendering, c.output))) +
                                        " --save " + quote(dir / "out.ora"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
        const Document out = loadDocument(dir / "out.ora");
        ASSERT_EQ(out.layers.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(out.layers[i].opacity, in.layers[i].opacity) << i;
        ASSERT_EQ(out.groups.size(), 1u);
        EXPECT_DOUBLE_EQ(out.groups[0].opacity, 0.8);
        const Layer& l = out.layers[c.target];
        const Layer& before = in.layers[c.target];
        const std::vector<RGB> found = foundColours(dir);
        int checked = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (alphaAt(before, x, y) != 255) continue;
                ++checked;
                ASSERT_EQ(alphaAt(l, x, y), 255) << x << "," << y;
                // What the designer sees there: the layer's own colour, or for the composite
                // the document as shown.
                RGB want = colourAt(before, x, y);
                if (c.target == 0)
                    for (int k = 0; k < 3; ++k) want[k] = static_cast<int>(std::lround(shown.color[k].get(x, y) * 255));
                const RGB got = colourAt(l, x, y);
                ASSERT_LT(deltaE(got, want), 2.0) << x << "," << y << ": " << got[0] << "/" << got[1] << "/" << got[2]
                                                   << " for " << want[0] << "/" << want[1] << "/" << want[2];
                double nearest = 1e9;
                for (const RGB& f : found) nearest = std::min(nearest, deltaE(got, f));
                ASSERT_LT(nearest, 2.0) << x << "," << y;
            }
        EXPECT_GT(checked, W * H / 4);
    }
}

// A one-colour shape with anti-aliased edges on transparency, as its own layer of a layered
// design and as a document of one layer: every partly covered pixel keeps its colour and its
// alpha under both renderings, and no black is found among the colours.
TEST(PinxoraLayers, SoftEdgesKeepTheirColourAndAlpha) {
    NEED_PLUGHOST();
    TempDir dir;
    const RGB petal{184, 67, 58};
    Layer shape = flatLayer("Shape", petal, true);
    int soft = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // A disc whose edge ramps over four pixels: every alpha from faint to nearly whole.
            const double d = std::hypot(x + 0.5 - W / 2.0, y + 0.5 - H / 2.0);
            const double a = std::clamp((12.0 - d) / 4.0, 0.0, 1.0);
            shape.transparency->set(x, y, a);
            const int a8 = static_cast<int>(std::lround(a * 255));
            soft += a8 > 0 && a8 < 255;
        }
    ASSERT_GT(soft, 40);
    Document two = Document::make(W, H, ColorMode::RGB, 8, true);
    two.layers[0] = flatLayer("Ground", kGround, false);
    two.layers.push_back(shape);
    Document one = Document::make(W, H, ColorMode::RGB, 8, true);
    one.layers[0] = shape;
    saveDocument(two, dir / "two.ora");
    saveDocument(one, dir / "one.ora");
    struct Case {
        const char* file;
        int target;
        const char* answer;  // the layer question, asked only of several layers
    };
    for (const Case& c : {Case{"two.ora", 1, "alert \"Colorize the selected Layer\"\n"}, Case{"one.ora", 0, ""}})
        for (const char* rendering : {"Flat colours", "Coverage planes"}) {
            SCOPED_TRACE(std::string(c.file) + ", " + rendering);
            const std::string steps = std::string(c.answer) + "type Pinxora/colorsWanted 2\nclick Pinxora/computeReduction\n"
                                      "choose Pinxora/renderingPop \"" + rendering +
                                      "\"\nchoose Pinxora/segmentedControl #1\nchoose Pinxora/okPop \"Colorize Design\"\n"
                                      "click Pinxora/okButton\n";
            const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / c.file) + " --target-layer " +
                                            std::to_string(c.target) + " --play " +
                                            quote(writeScript(dir, "run.play", steps)) + " --save " + quote(dir / "out.ora"));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            ASSERT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
            for (const RGB& f : foundColours(dir)) EXPECT_GT(f[0] + f[1] + f[2], 3 * 60) << f[0] << "/" << f[1] << "/" << f[2];
            const Document out = loadDocument(dir / "out.ora");
            const Layer& l = out.layers[c.target];
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const int a = alphaAt(shape, x, y);
                    if (a == 0 || a == 255) continue;
                    ASSERT_EQ(alphaAt(l, x, y), a) << x << "," << y;
                    const RGB got = colourAt(l, x, y);
                    ASSERT_LT(deltaE(got, petal), 3.0) << x << "," << y << " (alpha " << a << "): " << got[0] << "/"
                                                       << got[1] << "/" << got[2];
                }
        }
}

namespace {

// A 60 x 60 disc over an empty layer, each quadrant in one of `drawn`, its edge ramping to
// nothing over 6 pixels (soft) or cut (hard).
constexpr int kDisc = 60;
RGB discColour(const std::vector<RGB>& drawn, int x, int y) {
    return drawn[((x >= kDisc / 2) + 2 * (y >= kDisc / 2)) % drawn.size()];
}
Document discOverNothing(const std::vector<RGB>& drawn, bool soft) {
    Document d = Document::make(kDisc, kDisc, ColorMode::RGB, 8, true);
    Layer disc = d.layers[0];
    d.layers[0].name = "Empty";
    d.layers[0].transparency->fill(0.0);
    disc.name = "Disc";
    for (int y = 0; y < kDisc; ++y)
        for (int x = 0; x < kDisc; ++x) {
            const RGB c = discColour(drawn, x, y);
            for (int k = 0; k < 3; ++k) disc.color[k].set(x, y, c[k] / 255.0);
            const double r = kDisc / 2.0 - std::hypot(x + 0.5 - kDisc / 2.0, y + 0.5 - kDisc / 2.0);
            disc.transparency->set(x, y, soft ? std::clamp(r / 6.0, 0.0, 1.0) : r > 3 ? 1.0 : 0.0);
        }
    d.layers.push_back(disc);
    d.validate();
    return d;
}

}  // namespace

// A disc with soft edges over an empty layer, reduced as the composite: the colours found are
// colours drawn in the file, and every pixel anybody sees keeps its colour and its alpha, under
// both renderings, for a disc of one colour and one of four. Faint edge pixels read through
// 8-bit premultiplied bytes (alpha 1: 200/30/40 became 255/0/0) and counted in full once made
// colours of their own, and stretched the real colours away from what was drawn.
TEST(PinxoraLayers, TheCompositeFindsOnlyColoursTheDesignerSees) {
    NEED_PLUGHOST();
    TempDir dir;
    const std::vector<RGB> one = {{200, 30, 40}};
    const std::vector<RGB> four = {{200, 30, 40}, {30, 60, 160}, {240, 200, 40}, {40, 140, 70}};
    for (const auto* drawn : {&one, &four}) {
        const auto colourOf = [&](int x, int y) { return discColour(*drawn, x, y); };
        const Document d = discOverNothing(*drawn, true);
        const Layer& disc = d.layers[1];
        saveDocument(d, dir / "disc.ora");
        for (const char* rendering : {"Flat colours", "Coverage planes"}) {
            SCOPED_TRACE(std::to_string(drawn->size()) + " colours, " + rendering);
            const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "disc.ora") + " --target-layer 0 --play " +
                                            quote(writeScript(dir, "run.play",
                                                              script("Colorize All Layers", 4, rendering,
                                                                     "Colorize on Background"))) +
                                            " --save " + quote(dir / "out.ora"));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            ASSERT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
            for (const RGB& f : foundColours(dir)) {
                double nearest = 1e9;
                for (const RGB& c : *drawn) nearest = std::min(nearest, deltaE(f, c));
                EXPECT_LT(nearest, 3.0) << "found " << f[0] << "/" << f[1] << "/" << f[2];
            }
            const Document out = loadDocument(dir / "out.ora");
            const Layer& l = out.layers[0];
            int seen = 0;
            for (int y = 0; y < kDisc; ++y)
                for (int x = 0; x < kDisc; ++x) {
                    const int a = alphaAt(disc, x, y);
                    ASSERT_EQ(alphaAt(l, x, y), a) << x << "," << y;
                    if (a == 0) continue;
                    ++seen;
                    const RGB got = colourAt(l, x, y), want = colourOf(x, y);
                    ASSERT_LT(deltaE(got, want), 3.0) << x << "," << y << " (alpha " << a << "): " << got[0] << "/"
                                                      << got[1] << "/" << got[2] << " for " << want[0] << "/"
                                                      << want[1] << "/" << want[2];
                }
            EXPECT_GT(seen, kDisc * kDisc / 2);
        }
    }
}

// No memory for the composite's 16-bit rows of soft edges: the designer is told and the host
// hears -108. The same disc with hard edges has no such rows and asks for no such memory.
TEST(PinxoraLayers, NoMemoryForTheSoftEdgesIsToldAndReachesTheHost) {
    NEED_PLUGHOST();
    TempDir dir;
    saveDocument(discOverNothing({{200, 30, 40}}, true), dir / "soft.ora");
    saveDocument(discOverNothing({{200, 30, 40}}, false), dir / "hard.ora");
    const std::string cancel = writeScript(dir, "cancel.play", "alert \"Colorize All Layers\"\nclick Pinxora/cancelPressed\n");
    const std::string told = writeScript(dir, "told.play", "alert \"Colorize All Layers\"\nalert OK\nclick Pinxora/cancelPressed\n");
    const auto run = [&](int n, const char* file, const std::string& play) {
        return runHost(dir, "--inject buffer:" + std::to_string(n) + " filter Pinxora64 " + quote(dir / file) +
                                " --target-layer 0 --play " + quote(play));
    };
    bool found = false;
    for (int n = 0; n < 12 && !found; ++n) {
        // The buffer the hard disc does not ask for: its run goes on as asked.
        const auto hard = run(n, "hard.ora", cancel);
        if (hard.exitCode != 0 || hard.output.find("result: -128") == std::string::npos) continue;
        const auto soft = run(n, "soft.ora", told);
        if (soft.exitCode != 0) continue;
        found = true;
        EXPECT_NE(soft.output.find("result: -108"), std::string::npos) << soft.output;
    }
    EXPECT_TRUE(found);
}

// Two colours blended into each other (a seam of mixed pixels): the decomposition splits each
// pixel as white plus its share of each colour, and "Coverage planes" draws the planes by that
// same mix, so the seam comes back as it was. Painting the second plane over the first lost
// part of the first (the seam's middle of red and yellow came back pale, dE above 20).
TEST(PinxoraLayers, TwoColoursSharingAPixelComeBackAsTheyWereSplit) {
    NEED_PLUGHOST();
    TempDir dir;
    constexpr int w = 64, h = 8;
    const RGB a = kTop[1], b = kBottom[1];
    const auto shown = [&](int x) {
        const double t = std::clamp((x - 16) / 32.0, 0.0, 1.0);
        RGB c;
        for (int k = 0; k < 3; ++k) c[k] = static_cast<int>(std::lround(a[k] + (b[k] - a[k]) * t));
        return c;
    };
    Document d = Document::make(w, h, ColorMode::RGB, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) d.layers[0].color[k].set(x, y, shown(x)[k] / 255.0);
    saveDocument(d, dir / "seam.png");
    const std::string steps = "type Pinxora/colorsWanted 2\nset Pinxora/noMix 1\nclick Pinxora/computeReduction\n"
                              "choose Pinxora/renderingPop \"Coverage planes\"\nchoose Pinxora/segmentedControl #1\n"
                              "choose Pinxora/okPop \"Colorize Design\"\nclick Pinxora/okButton\n";
    const auto r = runHost(dir, "filter Pinxora64 " + quote(dir / "seam.png") + " --play " +
                                    quote(writeScript(dir, "run.play", steps)) + " --save " + quote(dir / "out.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    const Document out = loadDocument(dir / "out.png");
    const Layer& l = out.layers[0];
    for (int x = 0; x < w; ++x) {
        const RGB got = colourAt(l, x, h / 2), want = shown(x);
        EXPECT_LT(deltaE(got, want), 2.0) << x << ": " << got[0] << "/" << got[1] << "/" << got[2] << " for " << want[0]
                                          << "/" << want[1] << "/" << want[2];
    }
}

// Runs on one home share the work folder's planes: eight at once on two designs of one size,
// each either gives what its design gives alone, or is refused at once (the folder is busy,
// its alert names the run that holds it) and writes nothing. None draws from another's planes.
TEST(PinxoraLayers, RunsAtOnceOnOneHomeNeverMixTheirDesigns) {
    NEED_PLUGHOST();
    TempDir dir;
    const int w = 300, h = 200;
    const RGB designs[2][3] = {{{200, 30, 40}, {30, 160, 60}, {40, 60, 200}}, {{240, 200, 40}, {90, 40, 120}, {20, 20, 20}}};
    for (int d = 0; d < 2; ++d) {
        Document doc = Document::make(w, h, ColorMode::RGB, 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) doc.layers[0].color[k].set(x, y, designs[d][(x / 7 + y / 5) % 3][k] / 255.0);
        saveDocument(doc, dir / ("design" + std::to_string(d) + ".tif"));
    }
    const std::string play = writeScript(dir, "run.play", reduceAndOk(3, "Colorize Design"));
    const auto runOne = [&](int design, const std::string& out) {
        return runHost(dir, "--log filter Pinxora64 " + quote(dir / ("design" + std::to_string(design) + ".tif")) +
                                " --play " + quote(play) + " --save " + quote(dir / out));
    };
    std::vector<Document> alone;
    const auto same = [](const Document& a, const Document& b) {
        for (int k = 0; k < 3; ++k)
            if (a.layers[0].color[k].data != b.layers[0].color[k].data) return false;
        return true;
    };
    for (int d = 0; d < 2; ++d) {
        const auto r = runOne(d, "alone" + std::to_string(d) + ".tif");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        alone.push_back(loadDocument(dir / ("alone" + std::to_string(d) + ".tif")));
    }
    std::vector<std::future<testutil::CommandResult>> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::async(std::launch::async, runOne, i % 2, "out" + std::to_string(i) + ".tif"));
    int done = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const auto r = runs[i].get();
        const std::string out = dir / ("out" + std::to_string(i) + ".tif");
        if (r.exitCode == 0) {
            ++done;
            EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
            EXPECT_TRUE(same(loadDocument(out), alone[i % 2])) << "drawn from another run's planes";
        } else {
            // Refused before its window: the alert (as logged) says which run holds the folder.
            EXPECT_NE(r.output.find("The work folder is in use. Another run of Pinxora (process "), std::string::npos)
                << r.output;
            EXPECT_NE(r.output.find("result: -47"), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(out));
        }
    }
    EXPECT_GE(done, 1);
}
