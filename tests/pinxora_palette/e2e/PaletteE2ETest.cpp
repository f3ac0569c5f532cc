// The found-colours palette as a designer uses it: plughost runs the real module on a design
// of four flat colour stripes, the scripted user reduces it to four colours and then clicks
// eyes, drags a colour onto another and drags a selection from the preview onto the palette.
// What is checked is what the designer gets: the preview's pictures, the coverage planes the
// filter keeps in its work folder and the record it saves when the window closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "PinxoraData.h"
#include "TestUtil.h"
#include "host/Document.h"
#include "host/Formats.h"

using namespace host;
using testutil::quote;
namespace fs = std::filesystem;

namespace {

using testutil::plughost;
using testutil::pluginDir;
bool built() { return fs::exists(plughost()) && fs::exists(pluginDir() + "/Pinxora64.so"); }

// 40 x 20 in four vertical stripes of 10 pixels.
constexpr int kW = 40, kH = 20;
const std::array<std::array<int, 3>, 4> kStripes = {{{210, 40, 50}, {30, 150, 70}, {40, 50, 190}, {235, 210, 60}}};

Document design() {
    Document d = Document::make(kW, kH, ColorMode::RGB, 8);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int i = 0; i < 3; ++i) d.layers[0].color[i].set(x, y, kStripes[size_t(x / 10)][size_t(i)] / 255.0);
    return d;
}

using Plane = std::vector<uint8_t>;

Plane readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The row middle of the palette (its own coordinates, y down) at x.
std::string row(int i, int x = 60) { return std::to_string(x) + " " + std::to_string(5 + 22 * i + 8); }
// The preview's view point (y up, zoom 1) at the centre of picture pixel (x, y).
std::string at(int x, int y) { return std::to_string(x) + ".5 " + std::to_string(kH - y - 1) + ".5"; }
std::string clickPalette(int i, int x, const std::string& keys = "none") {
    return "hold " + keys + "\nmouse Pinxora/foundcolors down " + row(i, x) + "\nmouse Pinxora/foundcolors up " +
           row(i, x) + "\nhold none\n";
}
// The designer drags colour `from` out of the palette and lets it go on row `into`.
std::string dragColour(int from, int into, const std::string& keys = "none") {
    return "mouse Pinxora/foundcolors down " + row(from) + "\nmouse Pinxora/foundcolors drag " + row(from, 70) +
           "\nmouse Pinxora/foundcolors up " + row(from, 70) + "\nhold " + keys + "\ndrop Pinxora/foundcolors " +
           row(into) + " rgb 0 0 0 from Pinxora/foundcolors\nhold none\n";
}
const std::string kReduce =
    "type Pinxora/colorsWanted 4\nclick Pinxora/computeReduction\nchoose Pinxora/segmentedControl #1\n";

// One run of the filter: the script, then what it left behind.
struct PluginRun {
    fs::path dir;
    int exitCode = -1;
    std::string output;
    std::unique_ptr<PinxoraStateRecord> record;

    explicit PluginRun(const std::string& script) {
        static int runs = 0;
        dir = fs::temp_directory_path() / ("pxpalette-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
        fs::remove_all(dir);
        fs::create_directories(dir);
        saveDocument(design(), (dir / "design.png").string());
        std::ofstream(dir / "palette.play") << script << "click Pinxora/cancelButton\n";
        // Fontconfig keeps its configuration until the process ends; a sanitizer build of the
        // host is not to count that as the module's leak.
        std::ofstream(dir / "lsan.supp") << "leak:libfontconfig.so\n";
        const auto r = testutil::run("LSAN_OPTIONS=suppressions=" + quote((dir / "lsan.supp").string()) + " " +
                                     quote(plughost()) + " --home " + quote((dir / "home").string()) + " --offscreen --plugins " +
                                     quote(pluginDir()) + " filter Pinxora64 " + quote((dir / "design.png").string()) +
                                     " --play " + quote((dir / "palette.play").string()));
        exitCode = r.exitCode;
        output = r.output;
        // Cancel saves the record as the preferences.
        const Plane bytes = readBytes(dir / "home/.config/Velorix/com_Velorix_Pinxora_64_3-50.prf");
        if (bytes.size() == sizeof(PinxoraStateRecord)) {
            record = std::make_unique<PinxoraStateRecord>();
            std::memcpy(record.get(), bytes.data(), bytes.size());
        }
    }
    ~PluginRun() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    PluginRun(const PluginRun&) = delete;
    PluginRun& operator=(const PluginRun&) = delete;
    Plane plane(int c) const {
        return readBytes(dir / "home/.local/share/VPlugSuport" / ("com_VlxPnxLayer_" + std::to_string(c) + ".bld"));
    }
    std::string shot(const std::string& name) const { return (dir / (name + ".png")).string(); }
    Document picture(const std::string& name) const { return loadDocument(shot(name)); }
};

#define EXPECT_RAN(run)                                           \
    do {                                                          \
        ASSERT_EQ((run).exitCode, 0) << (run).output;             \
        ASSERT_TRUE((run).record) << "no record saved";           \
    } while (0)

// The colour of picture pixel (x, y) as 8-bit values.
std::array<int, 3> rgbAt(const Document& d, int x, int y) {
    std::array<int, 3> c{};
    for (int i = 0; i < 3; ++i) c[size_t(i)] = int(d.layers[0].color[i].get(x, y) * 255 + 0.5);
    return c;
}
bool sameStripes(const Document& a, const Document& b, int stripe) {
    for (int y = 0; y < kH; ++y)
        for (int x = stripe * 10; x < stripe * 10 + 10; ++x)
            if (rgbAt(a, x, y) != rgbAt(b, x, y)) return false;
    return true;
}

// The largest difference of a sample between the two pictures over the stripe.
int stripeDifference(const Document& a, const Document& b, int stripe) {
    int most = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = stripe * 10; x < stripe * 10 + 10; ++x) {
            const auto p = rgbAt(a, x, y), q = rgbAt(b, x, y);
            for (size_t k = 0; k < p.size(); ++k) most = std::max(most, std::abs(int(p[k]) - int(q[k])));
        }
    return most;
}

bool sameEntry(const FoundColorEntry& a, const FoundColorEntry& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameColour(const RGBColor& a, const RGBColor& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The stripe colour k's plane covers (nearly fully: the decomposition leaves a level or
// two) in the reference run.
int stripeOf(const PluginRun& ref, int k) {
    const Plane p = ref.plane(k);
    for (int s = 0; s < 4; ++s)
        if (p.size() == size_t(kW * kH) && p[size_t(s * 10 + 5)] < 8) return s;
    return -1;
}

class PaletteE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!built()) GTEST_SKIP() << "plughost or module not built";
    }
    // The reduction alone, for the planes and colours every other run starts from.
    static const PluginRun& reference() {
        static PluginRun ref(kReduce);
        return ref;
    }
};

TEST_F(PaletteE2E, ReferenceReductionGivesOnePlanePerStripe) {
    const PluginRun& ref = reference();
    EXPECT_RAN(ref);
    EXPECT_EQ(ref.record->colorCount, 4);
    std::array<bool, 4> seen{};
    for (int k = 0; k < 4; ++k) {
        const int s = stripeOf(ref, k);
        ASSERT_GE(s, 0) << "colour " << k;
        seen[size_t(s)] = true;
    }
    EXPECT_EQ(seen, (std::array<bool, 4>{true, true, true, true}));
}

TEST_F(PaletteE2E, HidingAndSoloShowingColoursChangesThePicture) {
    const PluginRun& ref = reference();
    EXPECT_RAN(ref);
    const std::string pv = "snapshot Pinxora/pinxoraView ";
    PluginRun run(kReduce + pv + "all.png\n" + clickPalette(0, 10) + pv + "hidden0.png\n" + clickPalette(0, 10) +
            clickPalette(2, 10, "option") + pv + "solo2.png\n" + clickPalette(2, 10, "control") + pv + "not2.png\n" +
            clickPalette(2, 10) + pv + "again.png\n");
    EXPECT_RAN(run);
    const Document all = run.picture("all");
    ASSERT_EQ(all.width, kW);
    const int s0 = stripeOf(ref, 0), s2 = stripeOf(ref, 2);
    ASSERT_GE(s0, 0);
    ASSERT_GE(s2, 0);
    const Document hidden0 = run.picture("hidden0"), solo2 = run.picture("solo2"), not2 = run.picture("not2");
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(sameStripes(all, hidden0, s), s != s0) << "hiding colour 0, stripe " << s;
        // Colour 2's stripe alone lacks only the level or two the other colours add to it.
        if (s == s2) EXPECT_LE(stripeDifference(all, solo2, s), 8) << "only colour 2 shown, its stripe";
        else EXPECT_FALSE(sameStripes(all, solo2, s)) << "only colour 2 shown, stripe " << s;
        EXPECT_EQ(sameStripes(all, not2, s), s != s2) << "every colour but 2 shown, stripe " << s;
        EXPECT_TRUE(sameStripes(all, run.picture("again"), s)) << "every colour shown again, stripe " << s;
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(run.record->foundColors[k].visible, 1) << k;
}

TEST_F(PaletteE2E, DroppingAColourOnAnotherMergesTheirCoverage) {
    const PluginRun& ref = reference();
    EXPECT_RAN(ref);
    PluginRun run(kReduce + "snapshot Pinxora/pinxoraView before.png\n" + dragColour(2, 0) +
            "snapshot Pinxora/pinxoraView merged.png\n");
    EXPECT_RAN(run);
    const PinxoraStateRecord& r = *run.record;
    const PinxoraStateRecord& r0 = *ref.record;
    ASSERT_EQ(r.colorCount, 3);
    EXPECT_EQ(r.colorTableCount, 3);
    const Plane a = ref.plane(2), b = ref.plane(0);
    Plane u(a.size());
    for (size_t i = 0; i < a.size(); ++i) u[i] = std::min(a[i], b[i]);
    EXPECT_EQ(run.plane(0), u) << "the kept colour covers both";
    EXPECT_EQ(run.plane(1), ref.plane(1));
    EXPECT_EQ(run.plane(2), ref.plane(3));
    const int kept[3] = {0, 1, 3};
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(sameEntry(r.foundColors[k], r0.foundColors[kept[k]])) << k;
        for (int v = 0; v < kVariantCount; ++v) {
            EXPECT_TRUE(sameColour(r.variantColors.at(v, k), r0.variantColors.at(v, kept[k]))) << v << "/" << k;
            EXPECT_TRUE(sameColour(r.renderedColors.at(v, k), r0.renderedColors.at(v, kept[k]))) << v << "/" << k;
            EXPECT_EQ(std::memcmp(&r.variantes[v].colorNames[k], &r0.variantes[v].colorNames[kept[k]], 256), 0);
        }
    }
    // The merged stripe now shows the kept colour.
    const Document before = run.picture("before"), merged = run.picture("merged");
    const int from = stripeOf(ref, 2), into = stripeOf(ref, 0);
    // (within a few levels: the other colours' faint coverage of the stripe mixes in.)
    auto distance = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    };
    EXPECT_LE(distance(rgbAt(merged, from * 10 + 5, 10), rgbAt(before, into * 10 + 5, 10)), 6);
    EXPECT_GT(distance(rgbAt(merged, from * 10 + 5, 10), rgbAt(before, from * 10 + 5, 10)), 60);
    for (int s = 0; s < 4; ++s)
        if (s != from) EXPECT_TRUE(sameStripes(before, merged, s)) << s;
}

TEST_F(PaletteE2E, OptionDropMergesByTheColoursWeights) {
    const PluginRun& ref = reference();
    EXPECT_RAN(ref);
    PluginRun run(kReduce + dragColour(1, 3, "option"));
    EXPECT_RAN(run);
    ASSERT_EQ(run.record->colorCount, 3);
    const float wFrom = ref.record->foundColors[1].weight, wInto = ref.record->foundColors[3].weight;
    ASSERT_TRUE(wFrom > 0 && wInto > 0 && wFrom != wInto) << "the stripes' colours have weights of their own";
    float fa = 1, fb = 1;
    {
        const float ratio = wInto / wFrom;
        if (ratio > 1) fa = 1 / ratio;
        else fb = ratio;
    }
    const Plane a = ref.plane(1), b = ref.plane(3);
    Plane m(a.size());
    for (size_t i = 0; i < a.size(); ++i) m[i] = uint8_t(std::min(a[i] * fa, b[i] * fb));
    // Colour 3 moved up to row 2 when colour 1 went.
    EXPECT_EQ(run.plane(2), m) << "weights " << wFrom << " into " << wInto;
    EXPECT_EQ(run.plane(0), ref.plane(0));
    EXPECT_EQ(run.plane(1), ref.plane(2));
}

// Colour 1 made active, a Control-drag over rows 5..12 of the whole width selects its pixels
// there, and the selection dragged from the preview below the last colour becomes colour 4.
TEST_F(PaletteE2E, SelectionDroppedBelowTheColoursBecomesANewColour) {
    const PluginRun& ref = reference();
    EXPECT_RAN(ref);
    const std::string select = clickPalette(1, 60) + "choose Pinxora/toolSegmentControl #0\nhold control\n" +
                               "mouse Pinxora/pinxoraView down " + at(0, 5) + "\nmouse Pinxora/pinxoraView drag " +
                               at(kW - 1, 12) + "\nmouse Pinxora/pinxoraView up " + at(kW - 1, 12) + "\nhold none\n";
    PluginRun run(kReduce + select + "drop Pinxora/foundcolors " + row(4) + " rgb 0 0 0 from Pinxora/pinxoraView\n");
    EXPECT_RAN(run);
    const PinxoraStateRecord& r = *run.record;
    ASSERT_EQ(r.colorCount, 5);
    EXPECT_EQ(r.colorTableCount, 5);
    EXPECT_EQ(r.foundColors[4].red, ref.record->foundColors[1].red);
    EXPECT_EQ(r.foundColors[4].visible, 1);
    const Plane s = ref.plane(1), n = run.plane(4), s2 = run.plane(1);
    ASSERT_EQ(n.size(), s.size());
    ASSERT_EQ(s2.size(), s.size());
    int selected = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = size_t(y * kW + x);
            const bool in = y >= 5 && y <= 12 && s[i] != 255;
            selected += in;
            EXPECT_EQ(int(n[i]), in ? int(s[i]) : 255) << x << "," << y;
            EXPECT_EQ(int(s2[i]), in ? 255 : int(s[i])) << x << "," << y;
        }
    EXPECT_GE(selected, 10 * 8) << "at least the colour's own stripe in the rows";
    for (int k : {0, 2, 3}) EXPECT_EQ(run.plane(k), ref.plane(k)) << k;
}

// Every drop is one step: undoing the split, then the move, then the merge brings back the
// reduction's colours, colourways and planes.
TEST_F(PaletteE2E, UndoOfEachDropRestoresRecordAndPlanes) {
    const PluginRun& ref = reference();
    EXPECT_RAN(ref);
    const std::string select = clickPalette(1, 60) + "choose Pinxora/toolSegmentControl #0\nhold control\n" +
                               "mouse Pinxora/pinxoraView down " + at(0, 0) + "\nmouse Pinxora/pinxoraView drag " +
                               at(kW - 1, 3) + "\nmouse Pinxora/pinxoraView up " + at(kW - 1, 3) + "\nhold none\n";
    const std::string fromPreview = " rgb 0 0 0 from Pinxora/pinxoraView\n";
    PluginRun run(kReduce + "snapshot Pinxora/pinxoraView before.png\n" + dragColour(3, 0) + select +
            "drop Pinxora/foundcolors " + row(0) + fromPreview +   // move into colour 0
            "drop Pinxora/foundcolors " + row(6) + fromPreview +   // split (nothing left selected there)
            "click Pinxora/undoButton\nclick Pinxora/undoButton\n"  // the split, the move
            "click Pinxora/undoButton\nclick Pinxora/undoButton\n"  // the selection, the merge
            "snapshot Pinxora/pinxoraView after.png\n");
    EXPECT_RAN(run);
    const PinxoraStateRecord& r = *run.record;
    const PinxoraStateRecord& r0 = *ref.record;
    ASSERT_EQ(r.colorCount, 4);
    EXPECT_EQ(r.colorTableCount, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(run.plane(k), ref.plane(k)) << k;
        EXPECT_TRUE(sameEntry(r.foundColors[k], r0.foundColors[k])) << k;
        for (int v = 0; v < kVariantCount; ++v) {
            EXPECT_TRUE(sameColour(r.variantColors.at(v, k), r0.variantColors.at(v, k)));
            EXPECT_TRUE(sameColour(r.renderedColors.at(v, k), r0.renderedColors.at(v, k)));
        }
    }
    const Document before = run.picture("before"), after = run.picture("after");
    for (int s = 0; s < 4; ++s) EXPECT_TRUE(sameStripes(before, after, s)) << s;
}

}  // namespace

// A right click on a colour takes it out of the palette: the colours below move up and the
// preview goes back to the unreduced image. The plane files wait for the next reduction,
// which the edited table feeds. A right click below the last colour changes nothing.
TEST_F(PaletteE2E, RightClickRemovesTheColourUnderThePointer) {
    const PluginRun& ref = reference();
    EXPECT_RAN(ref);
    PluginRun run(kReduce + "mouse Pinxora/foundcolors right " + row(1) + "\nmouse Pinxora/foundcolors right " + row(7) +
                  "\nexpect Pinxora/colorsWanted 3\n");
    EXPECT_RAN(run);
    const PinxoraStateRecord& r = *run.record;
    ASSERT_EQ(r.colorCount, 3);
    EXPECT_EQ(r.colorTableCount, 3);
    EXPECT_EQ(r.colorsEditedFlag, 1);
    EXPECT_EQ(r.displayMode, 0);
    const int kept[3] = {0, 2, 3};
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(sameEntry(r.foundColors[k], ref.record->foundColors[kept[k]])) << k;
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(run.plane(k), ref.plane(k)) << k;
}
