// The colour column and the colourway commands as a designer uses them: plughost loads the
// real Pinxora64 module on a PNG of four flat colours, the scripted user reduces, types swatch
// names, drops colours, takes the nearest swatches and undoes, and the test reads what the
// filter kept (its preferences file, the record) and the design it wrote.
#include <gtest/gtest.h>

#include "PinxoraData.h"
#include "TestUtil.h"
#include "host/Document.h"
#include "host/Formats.h"
#include "host/Session.h"

#include <pisupport/Support.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

// Block k fills columns 4k to 4k+3 of the test picture, in levels 0..255. The closest pair, blocks
// 1 and 2, lies about 185 apart, so a found colour that is off by a few levels still points to one
// block.
const std::array<int, 3> kBlocks[4] = {{220, 30, 40}, {20, 160, 60}, {30, 40, 200}, {240, 220, 40}};

using testutil::plughost;
using testutil::pluginDir;

// The column alone picks the colour: x = 9 gives 9 / 4 = 2, the third block. Samples are stored as
// fractions of 1, hence the division by 255.
host::Document blocks() {
    host::Document d = host::Document::make(16, 4, host::ColorMode::RGB, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) d.layers[0].color[c].set(x, y, kBlocks[x / 4][c] / 255.0);
    return d;
}

fs::path prefsPath(const fs::path& home) { return home / ".config/Velorix/com_Velorix_Pinxora_64_3-50.prf"; }

struct Swatch {
    std::string name;
    int r, g, b;  // 16-bit
};

// SetUp runs the filter once to get a genuine preferences file in the base home. setSwatches then
// rewrites that file, and runFromBase plays each script in its own copy, so several runs in one
// test start from the same state. A test must therefore call setSwatches before runFromBase.
class ColourwayE2E : public ::testing::Test {
protected:
    void SetUp() override {
        host::saveDocument(blocks(), dir / "doc.png");
        // The filter's own preferences after a first run, with the swatch list put into them:
        // the state record keeps the loaded swatches from run to run.
        base = dir / "base";
        // Cancelling is enough to make the filter write its preferences, which the tests with a
        // closing cancel rely on too.
        run(base, "first", "click Pinxora/cancelButton\n");
        const auto bytes = readPrefs(base);
        // The size must match before the bytes are copied over the struct. A missing file reads as
        // empty and stops the test here, before its body runs.
        ASSERT_EQ(bytes.size(), sizeof(PinxoraStateRecord));
        std::memcpy(&prefs, bytes.data(), sizeof prefs);
    }

    // Only the swatch fields of the record from the first run change; the rest goes back to disk
    // as the filter wrote it.
    void setSwatches(const std::vector<Swatch>& list) {
        prefs.swatchCount = int16_t(list.size());
        for (size_t j = 0; j < list.size(); ++j) {
            SwatchRecord& sw = prefs.swatchTable[j];
            // Clearing the whole entry keeps bytes of an earlier, longer name or of unset fields
            // out of the file.
            std::memset(&sw, 0, sizeof sw);
            sw.name.setRaw(list[j].name);
            sw.red = list[j].r;
            sw.green = list[j].g;
            sw.blue = list[j].b;
        }
        // An empty list has no entry to select, so the index becomes -1; otherwise the first
        // swatch is selected.
        prefs.selectedSwatch = list.empty() ? int16_t(-1) : int16_t(0);
        fs::create_directories(prefsPath(base).parent_path());
        // The stream is a temporary, so the file is closed at the end of this statement and
        // complete before the next run copies it.
        std::ofstream(prefsPath(base), std::ios::binary).write(reinterpret_cast<const char*>(&prefs), sizeof prefs);
    }

    // A file that cannot be opened gives an empty vector; callers notice it by checking the size.
    static std::vector<uint8_t> readPrefs(const fs::path& home) {
        std::ifstream in(prefsPath(home), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Runs the filter in a copy of the base home with the script; the record it kept.
    std::unique_ptr<PinxoraStateRecord> runFromBase(const std::string& name, const std::string& lines,
                                                    const std::string& save = {}) {
        const fs::path home = dir / ("home-" + name);
        // The copy below does not overwrite existing files, so a home left under the same name has
        // to go first.
        fs::remove_all(home);
        fs::copy(base, home, fs::copy_options::recursive);
        run(home, name, lines, save);
        const auto bytes = readPrefs(home);
        auto s = std::make_unique<PinxoraStateRecord>();
        EXPECT_EQ(bytes.size(), sizeof *s);
        // The size check above does not end the function. On a mismatch the caller gets a freshly
        // made record rather than a partly filled one.
        if (bytes.size() == sizeof *s) std::memcpy(s.get(), bytes.data(), sizeof *s);
        return s;
    }

    void run(const fs::path& home, const std::string& name, const std::string& lines, const std::string& save = {}) {
        const std::string script = dir / (name + ".play");
        std::ofstream(script) << lines;
        const std::string suppressions = dir / "lsan.supp";
        // In a build with leak checking, leaks reported from the font library would turn the exit
        // code nonzero and fail the check below. Other builds ignore the setting.
        std::ofstream(suppressions) << "leak:libfontconfig.so\n";
        const auto r = testutil::run("LSAN_OPTIONS=suppressions=" + quote(suppressions) + " " + quote(plughost()) +
                                     " --home " + quote(home) + " --offscreen --plugins " + quote(pluginDir()) +
                                     " filter Pinxora64 " + quote(dir / "doc.png") + " --play " + quote(script) +
                                     (save.empty() ? std::string() : " --save " + quote(save)));
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }

    // The block whose colour found colour i is.
    static int blockOf(const PinxoraStateRecord& s, int i) {
        // The tests do not assume that the reduction lists its colours in the order of the blocks,
        // so each index is matched by distance.
        const FoundColorEntry& f = s.foundColors[i];
        int best = 0;
        double bestD = 1e9;
        for (int k = 0; k < 4; ++k) {
            const double d = std::hypot(f.red - kBlocks[k][0], f.green - kBlocks[k][1], f.blue - kBlocks[k][2]);
            // The strict comparison keeps the lower block number on a tie.
            if (d < bestD) bestD = d, best = k;
        }
        return best;
    }

    // The documented Lab mix through the host's own colour services.
    static std::array<int, 3> mixed(const PinxoraStateRecord& s, int i, int r, int g, int b) {
        // Takes 8-bit levels, not the 16-bit values of the swatch table. The conversion works in
        // place, so c holds Lab values afterwards.
        host::Session session;
        int16_t c[4] = {int16_t(r), int16_t(g), int16_t(b), 0};
        EXPECT_EQ(HostCSConvertColor(session.colorServices(), 0, 3, c), 0);
        const float m = s.foundColors[i].mixFactor;
        int16_t v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const float ref = float(int16_t(s.referenceLab[k]));
            // The factor scales the distance from the reference: with ref 100 and a colour value
            // of 140, a factor of 0.5 gives 120, 1 gives 140 and 0 gives 100. Larger factors can
            // overshoot, so the result is clamped to 0..255, then truncated.
            v[k] = int16_t(std::clamp(ref + (float(c[k]) - ref) * m, 0.0f, 255.0f));
        }
        EXPECT_EQ(HostCSConvertColor(session.colorServices(), 3, 0, v), 0);
        return {v[0], v[1], v[2]};
    }

    static std::string name(const PinxoraStateRecord& s, int v, int i) {
        return std::string(s.variantes[v].colorNames[i].raw());
    }

    TempDir dir;
    fs::path base;
    PinxoraStateRecord prefs{};
};

// Asks for one colour per block. It leads each script because the later commands act on the
// colours found here.
const std::string kReduce = "type Pinxora/colorsWanted 4\nclick Pinxora/computeReduction\n";

TEST_F(ColourwayE2E, TypingASwatchNameStoresItsColourAndTheMixedRenderedColour) {
    // "Sky" is a prefix of the typed name and must not match. The two "Sky Blue" entries differ in
    // colour, so the values checked below show that the first one wins.
    setSwatches({{"Sky", 0x1000, 0x8000, 0xF0FF}, {"Sky Blue", 0x2200, 0x6600, 0xAA00}, {"Sky Blue", 0xFF00, 0, 0}});
    const std::string out = dir / "typed.png";
    const auto s = runFromBase("typed", kReduce +
                                            "type Pinxora/colorName1 \"Sky Blue\"\n"
                                            "expect Pinxora/colorName1 \"Sky Blue\"\n"
                                            "type Pinxora/colorName2 \"Sky Bluex\"\n"
                                            "choose Pinxora/okPop \"Colorize Design\"\nclick Pinxora/okButton\n",
                               out);
    const RGBColor& c = s->variantColors.at(0, 1);
    EXPECT_EQ(int(c.red), 0x2200);
    EXPECT_EQ(int(c.green), 0x6600);
    EXPECT_EQ(int(c.blue), 0xAA00);
    EXPECT_EQ(name(*s, 0, 1), "Sky Blue");
    const auto m = mixed(*s, 1, 0x22, 0x66, 0xAA);
    const RGBColor& r = s->renderedColors.at(0, 1);
    // Rendered colours hold the 8-bit level in the high byte and zero in the low one: level 34 is
    // stored as 0x2200.
    EXPECT_EQ(int(r.red), m[0] << 8);
    EXPECT_EQ(int(r.green), m[1] << 8);
    EXPECT_EQ(int(r.blue), m[2] << 8);
    EXPECT_NE(name(*s, 0, 2), "Sky Bluex");  // no swatch of that name: nothing stored

    // The design written back paints colour 1's block with the rendered colour, beside the
    // level or two of another colour the decomposition left there.
    const host::Document saved = host::loadDocument(out);
    // The second column of the block: block 2 gives x = 9, inside columns 8 to 11 and off the
    // border with its neighbour.
    const int x = blockOf(*s, 1) * 4 + 1;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(saved.layers.at(0).color[k].get(x, 1) * 255.0, m[k], 3.0) << k;
}

TEST_F(ColourwayE2E, NearestSwatchPicksTheFirstOfEquallyNearSwatches) {
    // For each block a swatch 9 levels away, then two of one colour 5 away (the first of
    // equals wins), then one 7 away; a far one first.
    std::vector<Swatch> list{{"Far", 0x8000, 0x8000, 0x8000}};
    for (int k = 0; k < 4; ++k) {
        const auto& c = kBlocks[k];
        // The nearest pair sits between a farther swatch before it and another after it, so
        // neither the first nor the last candidate can pass. The offsets keep each channel within
        // 0..255.
        list.push_back({"nine " + std::to_string(k), c[0] << 8, (c[1] - 9) << 8, c[2] << 8});
        list.push_back({"first " + std::to_string(k), c[0] << 8, c[1] << 8, (c[2] + 5) << 8});
        list.push_back({"second " + std::to_string(k), c[0] << 8, c[1] << 8, (c[2] + 5) << 8});
        list.push_back({"seven " + std::to_string(k), (c[0] + 7) << 8, c[1] << 8, c[2] << 8});
    }
    setSwatches(list);
    const auto s = runFromBase("nearest", kReduce + "click Pinxora/nearestSwatchButton\n"
                                                    "click Pinxora/cancelButton\n");
    for (int i = 0; i < 4; ++i) {
        const int k = blockOf(*s, i);
        // The two nearest swatches share one colour, so only the name tells which was taken.
        EXPECT_EQ(name(*s, 0, i), "first " + std::to_string(k)) << i;
        EXPECT_EQ(int(s->variantColors.at(0, i).blue), (kBlocks[k][2] + 5) << 8) << i;
        const auto m = mixed(*s, i, kBlocks[k][0], kBlocks[k][1], kBlocks[k][2] + 5);
        EXPECT_EQ(int(s->renderedColors.at(0, i).green), m[1] << 8) << i;
    }
}

TEST_F(ColourwayE2E, UndoTakesBackEachColourwayCommand) {
    setSwatches({{"Ochre", 0xCC00, 0x8800, 0x2200}, {"Slate", 0x3000, 0x4000, 0x5000}});
    // The dragged colour differs on purpose from the Ochre in the table. The red check below
    // expects about 2570, from level 10, and not the table's 0xCC00, so the colour must come from
    // the drag itself.
    const std::string drop = "drop Pinxora/variView 100 16 rgb 10 20 30 name Ochre from Pinxora/swatchList\n";
    const std::string nearest = "click Pinxora/nearestSwatchButton\n";
    const std::string undo = "click Pinxora/undoButton\n";
    const std::string cancel = "click Pinxora/cancelButton\n";
    auto colourways = [](const PinxoraStateRecord& s) {
        // Joins the variant colours, the rendered colours and the names into one byte string, so
        // an undo that restores only some of them shows up as a difference.
        std::vector<uint8_t> b(sizeof s.variantColors + sizeof s.renderedColors + sizeof s.variantes);
        std::memcpy(b.data(), &s.variantColors, sizeof s.variantColors);
        std::memcpy(b.data() + sizeof s.variantColors, &s.renderedColors, sizeof s.renderedColors);
        std::memcpy(b.data() + sizeof s.variantColors + sizeof s.renderedColors, &s.variantes, sizeof s.variantes);
        return b;
    };
    const auto reduced = runFromBase("reduced", kReduce + cancel);
    const auto dropped = runFromBase("dropped", kReduce + drop + cancel);
    EXPECT_EQ(name(*dropped, 0, 0), "Ochre");
    EXPECT_EQ(int(dropped->variantColors.at(0, 0).red), int(10 / 255.0 * 65535));
    // If the drop had changed nothing, the comparisons after the undos would prove nothing, so the
    // test stops here.
    ASSERT_NE(colourways(*dropped), colourways(*reduced));

    // One undo must take back only the nearest-swatch command and leave the drop in place; the
    // second run undoes both and must match the plain reduction.
    const auto oneUndone = runFromBase("one-undone", kReduce + drop + nearest + undo + cancel);
    EXPECT_EQ(colourways(*oneUndone), colourways(*dropped));
    const auto bothUndone = runFromBase("both-undone", kReduce + drop + nearest + undo + undo + cancel);
    EXPECT_EQ(colourways(*bothUndone), colourways(*reduced));
}

TEST_F(ColourwayE2E, ANameFromALoadedSwatchFileTakesThatSwatch) {
    // A swatch file written by another program, loaded through the swatch bar's open sheet.
    const std::string aco = testutil::sourceDir() + "/tests/data/aco/adobe-aco-swatches.aco";
    const auto s = runFromBase("loaded", kReduce + "click Pinxora/LoadSwatch\nopen \"" + aco + "\"\n" +
                                             "type Pinxora/colorName0 \"Hearty Red\"\n"
                                             "expect Pinxora/colorName0 \"Hearty Red\"\n"
                                             "click Pinxora/cancelButton\n");
    int j = -1;
    for (int k = 0; k < s->swatchCount; ++k)
        if (std::string(s->swatchTable[k].name.raw()) == "Hearty Red") j = k;
    // Stops the test when the name was not found, since j indexes the table next.
    ASSERT_GE(j, 0) << "the swatch file was not loaded";
    const SwatchRecord& sw = s->swatchTable[j];
    // A fixed figure for the loaded red, independent of the record; the checks after it compare
    // the record with itself, in full 16 bits.
    EXPECT_EQ(int(sw.red) >> 8, 212);
    EXPECT_EQ(int(s->variantColors.at(0, 0).red), int(sw.red));
    EXPECT_EQ(int(s->variantColors.at(0, 0).green), int(sw.green));
    EXPECT_EQ(int(s->variantColors.at(0, 0).blue), int(sw.blue));
    EXPECT_EQ(name(*s, 0, 0), "Hearty Red");
    const auto m = mixed(*s, 0, int(sw.red) >> 8, int(sw.green) >> 8, int(sw.blue) >> 8);
    EXPECT_EQ(int(s->renderedColors.at(0, 0).red), m[0] << 8);
    EXPECT_EQ(int(s->renderedColors.at(0, 0).blue), m[2] << 8);
}

}  // namespace
