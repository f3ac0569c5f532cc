// The colourway sheets as a designer uses them: plughost loads the real Pinxora64 module on
// a PNG of four flat quadrants, the scripted user reduces, opens the colourways window (or,
// with Option, the all-variants table), clicks, types, drags, prints and saves a report, and
// the test reads what the filter kept (its preferences file, the chooser file), the PDF
// (pdfinfo, pdftoppm) and the report TIFF (ImageMagick).
#include <gtest/gtest.h>

#include "PinxoraData.h"
#include "TestUtil.h"
#include "host/Document.h"
#include "host/Formats.h"
#include "sheets/VarianteGeometry.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

const std::array<int, 3> kQuadrants[4] = {{220, 30, 40}, {20, 160, 60}, {30, 40, 200}, {240, 220, 40}};

host::Document quadrants() {
    host::Document d = host::Document::make(16, 16, host::ColorMode::RGB, 8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) d.layers[0].color[c].set(x, y, kQuadrants[(y / 8) * 2 + x / 8][c] / 255.0);
    return d;
}

fs::path prefsPath(const fs::path& home) { return home / ".config/Velorix/com_Velorix_Pinxora_64_3-50.prf"; }
fs::path chooserPath(const fs::path& home) { return home / ".config/Velorix/com_Velorix_VariLayout_64_3-50.clo"; }

std::vector<uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const PStr255& slot) { return std::string(slot.raw()); }

// The panel of the colourways window is 740 x 700 points; 16 square thumbnails make a 4 x 4
// grid of cells 175 points a side (4 x 4 holds 16 at the first estimate).
std::string cell(int i) {
    return std::to_string(87 + 175 * (i % 4)) + " " + std::to_string(87 + 175 * (i / 4));
}

// The all-variants table is 1200 points wide: columns of (1200 - 34) / 16 points.
std::string tableCell(int column, int row) {
    const double w = (1200.0 - 34) / 16;
    char b[64];
    std::snprintf(b, sizeof b, "%.1f %d", 2 + column * (w + 2) + w / 2, 27 + 22 * row + 8);
    return b;
}

const std::string kReduce = "type Pinxora/colorsWanted 4\nclick Pinxora/computeReduction\n";

class SheetsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        host::saveDocument(quadrants(), dir / "doc.png");
        base = dir / "base";
        run(base, "first", "click Pinxora/cancelButton\n");
        const auto bytes = readBytes(prefsPath(base));
        ASSERT_EQ(bytes.size(), sizeof(PinxoraStateRecord));
        std::memcpy(&prefs, bytes.data(), sizeof prefs);
        // Colourways 1..15 keep what the preferences hold (the reduction fills colourway 0):
        // a colour and a name of their own for each.
        for (int v = 1; v < kVariantCount; ++v)
            for (int k = 0; k < kMaxColors; ++k) {
                prefs.variantColors.at(v, k) = wayColor(v, k);
                prefs.renderedColors.at(v, k) = wayColor(v, k);
                prefs.variantes[v].colorNames[k].setRaw("c" + std::to_string(v) + "." + std::to_string(k));
            }
        writePrefs();
    }

    static RGBColor wayColor(int v, int k) {
        RGBColor c;
        c.red = uint16_t((10 + 15 * v) << 8);
        c.green = uint16_t((20 + 50 * (k % 5)) << 8);
        c.blue = uint16_t((200 - 10 * v) << 8);
        return c;
    }
    static bool same(const RGBColor& a, const RGBColor& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    }

    void writePrefs() {
        std::ofstream(prefsPath(base), std::ios::binary).write(reinterpret_cast<const char*>(&prefs), sizeof prefs);
    }

    fs::path homeFor(const std::string& name) {
        const fs::path home = dir / ("home-" + name);
        if (!fs::exists(home)) fs::copy(base, home, fs::copy_options::recursive);
        return home;
    }

    // Runs the filter in the home of `name` (a copy of the base home made at its first run);
    // the record it kept.
    std::unique_ptr<PinxoraStateRecord> runIn(const std::string& name, const std::string& lines, int exitCode = 0,
                                              const std::string& save = {}) {
        const fs::path home = homeFor(name);
        lastOutput = run(home, name, lines, exitCode, save);
        const auto bytes = readBytes(prefsPath(home));
        auto s = std::make_unique<PinxoraStateRecord>();
        EXPECT_EQ(bytes.size(), sizeof *s);
        if (bytes.size() == sizeof *s) std::memcpy(s.get(), bytes.data(), sizeof *s);
        return s;
    }

    std::string run(const fs::path& home, const std::string& name, const std::string& lines, int exitCode = 0,
                    const std::string& save = {}) {
        const std::string script = dir / (name + ".play");
        std::ofstream(script) << lines;
        const std::string suppressions = dir / "lsan.supp";
        std::ofstream(suppressions) << "leak:libfontconfig.so\n";
        const auto r = testutil::run("LSAN_OPTIONS=suppressions=" + quote(suppressions) + " " + quote(plughost()) +
                                     " --home " + quote(home) + " --offscreen --plugins " + quote(testutil::pluginDir()) +
                                     " filter Pinxora64 " + quote(dir / "doc.png") + " --play " + quote(script) +
                                     (save.empty() ? std::string() : " --save " + quote(save)));
        EXPECT_EQ(r.exitCode, exitCode) << r.output;
        return r.output;
    }

    static std::string plughost() { return testutil::plughost(); }

    TempDir dir;
    fs::path base;
    PinxoraStateRecord prefs{};
    std::string lastOutput;
};

TEST_F(SheetsE2E, TheChooserFileHoldsTheCellsClickedAndOnlyOkWritesIt) {
    const std::string open = kReduce + "click Pinxora/goVariantes\n";
    const std::string clicks =
        "mouse variantePro/variChooser down 125 120\n"   // colourway 6
        "mouse variantePro/variChooser down 199 1\n"     // colourway 15
        "mouse variantePro/variChooser down 10 190\n"    // colourway 0, twice: off again
        "mouse variantePro/variChooser down 10 190\n"
        "mouse variantePro/variChooser down 199 250\n";  // below the cells: nothing
    // Without a chooser file every cell is off; closing with the close box is OK.
    runIn("chooser", open + "click variantePro/okButton\nclick Pinxora/cancelButton\n");
    const auto none = readBytes(chooserPath(homeFor("chooser")));
    EXPECT_EQ(none, std::vector<uint8_t>(17, 0));

    runIn("chooser", open + clicks + "click variantePro/okButton\nclick Pinxora/cancelButton\n");
    std::vector<uint8_t> want(17, 0);
    want[9] = want[15] = 1;
    EXPECT_EQ(readBytes(chooserPath(homeFor("chooser"))), want);

    // The cells come back at the next opening: OK writes them unchanged. The click on cell 6
    // toggles it off, then on, so nothing was lost on the way.
    runIn("chooser", open + "mouse variantePro/variChooser down 125 120\nmouse variantePro/variChooser down 125 120\n"
                            "click variantePro/okButton\nclick Pinxora/cancelButton\n");
    EXPECT_EQ(readBytes(chooserPath(homeFor("chooser"))), want);

    // Command at the opening: nothing selected, and OK writes that.
    runIn("chooser", kReduce + "hold command\nclick Pinxora/goVariantes\nhold none\n"
                               "click variantePro/okButton\nclick Pinxora/cancelButton\n");
    EXPECT_EQ(readBytes(chooserPath(homeFor("chooser"))), std::vector<uint8_t>(17, 0));
}

TEST_F(SheetsE2E, OkTellsWhenTheChooserFileCannotBeWritten) {
    // A folder where the chooser file goes: OK alerts with the file and why, and still ends
    // the window (the run goes on to its Cancel).
    fs::create_directories(chooserPath(homeFor("blocked")));
    runIn("blocked", kReduce + "click Pinxora/goVariantes\n"
                               "mouse variantePro/variChooser down 125 120\n"
                               "click variantePro/okButton\nalert OK\nclick Pinxora/cancelButton\n");
    // The plug-ins' log (beside the filter's own on the desktop) names the file and why.
    const auto logBytes = readBytes(homeFor("blocked") / "Desktop/plug-ins.log");
    const std::string logged(logBytes.begin(), logBytes.end());
    EXPECT_NE(logged.find("the colourway choice was not saved: " + chooserPath(homeFor("blocked")).string() + ": "),
              std::string::npos)
        << logged;
    EXPECT_NE(lastOutput.find("result: -128"), std::string::npos) << lastOutput;
    EXPECT_TRUE(fs::is_directory(chooserPath(homeFor("blocked"))));
}

TEST_F(SheetsE2E, TypedTextsGoToTheRecordAndTheNameRetitlesTheMainWindow) {
    const auto s = runIn("texts", kReduce +
                                      "choose Pinxora/variantePop #5\n"
                                      "click Pinxora/goVariantes\n"
                                      "type variantePro/quality Caf\xC3\xA9\n"
                                      "type variantePro/model AB\n"
                                      "type variantePro/provider S\n"
                                      "type variantePro/variante Gard\n"
                                      "expect Pinxora/variantePop Gard\n"
                                      "click variantePro/okButton\n"
                                      "expect Pinxora/variantePop Gard\n"
                                      "click Pinxora/cancelButton\n");
    for (int v = 0; v < kVariantCount; ++v) {
        const PStr255& m = s->variantes[v].model;
        EXPECT_EQ(int(m.bytes[0]), 2) << v;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.bytes + 1), 3), std::string("AB\0", 3)) << v;
        if (v != 5) EXPECT_NE(text(s->variantes[v].provider), "S") << v;
    }
    EXPECT_EQ(text(s->variantes[5].provider), "S");
    EXPECT_EQ(text(s->variantes[5].name), "Gard");
    // Typing in three other fields left the MacRoman text as it was.
    EXPECT_EQ(text(s->variantes[5].quality), "Caf\x8E");
}

TEST_F(SheetsE2E, ThumbnailClicksAndDropsChangeTheRecordAndUndoTakesADropBack) {
    const auto s = runIn("thumbs", kReduce +
                                       "click Pinxora/goVariantes\n"
                                       "mouse variantePro/panelvarview down " + cell(5) + " clicks 2\n"
                                       "mouse variantePro/panelvarview up " + cell(5) + "\n"
                                       "hold shift\n"
                                       "mouse variantePro/panelvarview down " + cell(9) + " clicks 2\n"
                                       "hold none\n"
                                       "mouse variantePro/zoomView down 30 30\n"
                                       // copy 2 onto 7, then exchange 7 and 11, then undo that
                                       "mouse variantePro/panelvarview down " + cell(2) + "\n"
                                       "mouse variantePro/panelvarview drag " + cell(3) + "\n"
                                       "drop variantePro/panelvarview " + cell(7) + " rgb 0 0 0 from variantePro/panelvarview\n"
                                       "mouse variantePro/panelvarview down " + cell(7) + "\n"
                                       "hold option\n"
                                       "drop variantePro/panelvarview " + cell(11) + " rgb 0 0 0 from variantePro/panelvarview\n"
                                       "hold none\n"
                                       // a colour from the main window is no colourway
                                       "drop variantePro/panelvarview " + cell(13) + " rgb 9 9 9\n"
                                       "click variantePro/okButton\n"
                                       "expect Pinxora/variantePop \"Tintura 12\"\n"
                                       "click Pinxora/undoButton\n"
                                       "click Pinxora/cancelButton\n");
    EXPECT_EQ(int(s->variantes[5].outputFlag), 1);
    for (int v = 0; v < kVariantCount; ++v)
        if (v != 5) EXPECT_EQ(int(s->variantes[v].outputFlag), 0) << v;  // Shift showed the zoom view
    // Undo took back the exchange: 7 holds 2's first four colours, 11 its own.
    EXPECT_EQ(int(s->currentVariant), 7);
    for (int k = 0; k < kMaxColors; ++k) {
        EXPECT_TRUE(same(s->variantColors.at(7, k), wayColor(k < 4 ? 2 : 7, k))) << k;
        EXPECT_TRUE(same(s->renderedColors.at(7, k), wayColor(k < 4 ? 2 : 7, k))) << k;
        EXPECT_TRUE(same(s->variantColors.at(11, k), wayColor(11, k))) << k;
        EXPECT_TRUE(same(s->variantColors.at(13, k), wayColor(13, k))) << k;
    }
    EXPECT_EQ(text(s->variantes[7].colorNames[0]), "c7.0");
}

TEST_F(SheetsE2E, TheAllVariantsTableCopiesSwapsAndTakesWholeSetsByTheDragsModifiers) {
    const std::string view = "allVariantes/allVariantesView";
    auto drag = [&](int c0, int r0, const std::string& hold, int c1, int r1) {
        return "mouse " + view + " down " + tableCell(c0, r0) + "\n" + (hold.empty() ? "" : "hold " + hold + "\n") +
               "mouse " + view + " drag " + tableCell(c0, r0) + "\n" + (hold.empty() ? "" : "hold none\n") +
               "drop " + view + " " + tableCell(c1, r1) + " rgb 0 0 0 from " + view + "\n";
    };
    const auto s = runIn("table", kReduce + "hold option\nclick Pinxora/goVariantes\nhold none\n" +
                                      drag(2, 1, "", 5, 3) +          // copy
                                      drag(3, 0, "shift", 6, 2) +     // swap
                                      drag(4, 2, "option", 9, 1) +    // the whole set of 4 onto 9
                                      drag(10, 0, "option shift", 11, 3) +  // sets exchanged
                                      drag(12, 0, "", 13, 4) +        // below the last colour: nothing
                                      "click allVariantes/okButton\nclick Pinxora/cancelButton\n");
    EXPECT_TRUE(same(s->variantColors.at(5, 3), wayColor(2, 1)));
    EXPECT_TRUE(same(s->renderedColors.at(5, 3), wayColor(2, 1)));
    EXPECT_EQ(text(s->variantes[5].colorNames[3]), "c2.1");
    EXPECT_TRUE(same(s->variantColors.at(2, 1), wayColor(2, 1)));
    EXPECT_TRUE(same(s->variantColors.at(3, 0), wayColor(6, 2)));
    EXPECT_TRUE(same(s->variantColors.at(6, 2), wayColor(3, 0)));
    EXPECT_EQ(text(s->variantes[6].colorNames[2]), "c3.0");
    for (int k = 0; k < kMaxColors; ++k) {
        EXPECT_TRUE(same(s->variantColors.at(9, k), wayColor(k < 4 ? 4 : 9, k))) << k;
        EXPECT_TRUE(same(s->variantColors.at(10, k), wayColor(k < 4 ? 11 : 10, k))) << k;
        EXPECT_TRUE(same(s->variantColors.at(11, k), wayColor(k < 4 ? 10 : 11, k))) << k;
        EXPECT_TRUE(same(s->variantColors.at(13, k), wayColor(13, k))) << k;
    }
    EXPECT_EQ(text(s->variantes[9].colorNames[2]), "c4.2");
}

TEST_F(SheetsE2E, ARightClickInTheTableMakesAColumnCurrentAndTheMainWindowShowsIt) {
    const std::string out = dir / "written.png";
    const auto s = runIn("right", kReduce + "hold option\nclick Pinxora/goVariantes\nhold none\n"
                                            "mouse allVariantes/allVariantesView right 1199.5 30\n"  // column 16: nothing
                                            "mouse allVariantes/allVariantesView right " + tableCell(9, 3) + "\n"
                                            "click allVariantes/okButton\n"
                                            "expect Pinxora/variantePop \"Tintura 10\"\n"
                                            "choose Pinxora/okPop \"Colorize Design\"\nclick Pinxora/okButton\n",
                         0, out);
    EXPECT_EQ(int(s->currentVariant), 9);
    // The design written back is colourway 9: each quadrant in the rendered colour of its
    // found colour, within the write-back's rounding (neighbouring colourways differ by 10
    // and more).
    const host::Document written = host::loadDocument(out);
    for (int q = 0; q < 4; ++q) {
        int best = 0;
        double bestD = 1e9;
        for (int i = 0; i < 4; ++i) {
            const FoundColorEntry& f = s->foundColors[i];
            const double d = std::abs(f.red - kQuadrants[q][0]) + std::abs(f.green - kQuadrants[q][1]) +
                             std::abs(f.blue - kQuadrants[q][2]);
            if (d < bestD) bestD = d, best = i;
        }
        const RGBColor want = wayColor(9, best);
        const int x = (q % 2) * 8 + 3, y = (q / 2) * 8 + 3;
        EXPECT_NEAR(written.layers.at(0).color[0].get(x, y) * 255, want.red >> 8, 4) << q;
        EXPECT_NEAR(written.layers.at(0).color[1].get(x, y) * 255, want.green >> 8, 4) << q;
        EXPECT_NEAR(written.layers.at(0).color[2].get(x, y) * 255, want.blue >> 8, 4) << q;
    }
}

TEST_F(SheetsE2E, PrintingMakesOnePageOfTheMarkedColourwaysOnly) {
    const std::string pdf = dir / "sheet.pdf", blank = dir / "blank.pdf";
    runIn("print", kReduce + "click Pinxora/goVariantes\n"
                             "mouse variantePro/panelvarview down " + cell(3) + " clicks 2\n"
                             "mouse variantePro/panelvarview down " + cell(12) + " clicks 2\n"
                             "click variantePro/printVars\nsave " + pdf + "\n"
                             "click variantePro/okButton\nclick Pinxora/cancelButton\n");
    const auto s = runIn("print", kReduce + "click Pinxora/goVariantes\n"
                                            "mouse variantePro/panelvarview down " + cell(3) + " clicks 2\n"
                                            "mouse variantePro/panelvarview down " + cell(12) + " clicks 2\n"
                                            "click variantePro/printVars\nsave " + blank + "\n"
                                            "click variantePro/okButton\nclick Pinxora/cancelButton\n");
    for (const std::string& f : {pdf, blank}) {
        const auto info = testutil::run("pdfinfo " + quote(f));
        ASSERT_EQ(info.exitCode, 0) << info.output;
        EXPECT_NE(info.output.find("Pages:           1\n"), std::string::npos) << info.output;
    }
    // At 72 dpi a point is a pixel: the printable area starts at the margins (72, 90) of A4.
    ASSERT_EQ(testutil::run("pdftoppm -r 72 -png -singlefile " + quote(pdf) + " " + quote(dir / "sheet")).exitCode, 0);
    ASSERT_EQ(testutil::run("pdftoppm -r 72 -png -singlefile " + quote(blank) + " " + quote(dir / "blank")).exitCode, 0);
    const host::Document page = host::loadDocument(dir / "sheet.png");
    const host::Document none = host::loadDocument(dir / "blank.png");
    ASSERT_EQ(page.width, 595);
    const double pw = 595 - 144, ph = 842 - 180;
    const varigeo::PrintLayout p = varigeo::printLayout(float(pw), float(ph), 16, 16, 2);
    ASSERT_GT(p.grid.nx, 0);
    const varigeo::Swatches sw = varigeo::swatchColumn(p.thumbHeight, p.cellWidth - p.thumbWidth - 3, 4);
    auto at = [&](const host::Document& d, double x, double y) {
        const int px = int(72 + x), py = int(90 + y);
        return std::array<int, 3>{int(d.layers[0].color[0].get(px, py) * 255 + 0.5),
                                  int(d.layers[0].color[1].get(px, py) * 255 + 0.5),
                                  int(d.layers[0].color[2].get(px, py) * 255 + 0.5)};
    };
    // Each printed colourway's swatches show its colours, top to bottom; beside them, and
    // where the check mark and the texts would be on screen, the page is white.
    const int printed[2] = {3, 12};
    for (int i = 0; i < 2; ++i) {
        const int v = printed[i];
        const double x = (i % p.grid.nx) * p.cellWidth, yb = (i / p.grid.nx + 1) * p.cellHeight;
        for (int k = 0; k < 4; ++k) {
            const double cx = x + p.thumbWidth + 3 + sw.width / 2;
            const double cy = yb - p.thumbHeight + 3 + k * (sw.height + 3) + sw.height / 2;
            const auto got = at(page, cx, cy);
            const RGBColor want = wayColor(v, k);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], (c == 0 ? want.red : c == 1 ? want.green : want.blue) >> 8, 2) << v << " " << k << " " << c;
        }
        // The thumbnail: its quadrants in the colourway's rendered colours.
        const auto tl = at(page, x + p.thumbWidth / 4, yb - p.thumbHeight * 3 / 4);
        EXPECT_NE(tl, (std::array<int, 3>{255, 255, 255})) << v;
        EXPECT_EQ(at(page, x + p.thumbWidth + 3 + 40, yb - p.thumbHeight / 2), (std::array<int, 3>{255, 255, 255})) << v;
        EXPECT_EQ(at(page, x + p.thumbWidth - 2, yb - p.thumbHeight - 4), (std::array<int, 3>{255, 255, 255})) << v;
        EXPECT_EQ(at(page, x + 5, yb - p.thumbHeight - 10), (std::array<int, 3>{255, 255, 255})) << v;
    }
    // Nothing beyond the two printed cells.
    EXPECT_EQ(at(page, 50, 2 * p.cellHeight + 30), (std::array<int, 3>{255, 255, 255}));
    // Marked twice, unmarked: the second page is blank.
    EXPECT_EQ(int(s->variantes[3].outputFlag), 0);
    for (int y = 0; y < none.height; y += 7)
        for (int x = 0; x < none.width; x += 7)
            ASSERT_EQ(none.layers[0].color[1].get(x, y), 1.0) << x << "," << y;
}

// The printed colourways' pictures are their pixels: no JPEG, so a flat colour stays one
// colour up to its edge (the quadrants give each thumbnail four colours, no more).
TEST_F(SheetsE2E, PrintedColourwaysKeepTheirFlatColours) {
    if (testutil::run("pdfimages -v").output.find("pdfimages") == std::string::npos) GTEST_SKIP() << "no poppler-utils";
    const std::string pdf = dir / "flat.pdf";
    runIn("flat", kReduce + "click Pinxora/goVariantes\n"
                            "mouse variantePro/panelvarview down " + cell(3) + " clicks 2\n"
                            "mouse variantePro/panelvarview down " + cell(12) + " clicks 2\n"
                            "click variantePro/printVars\nsave " + pdf + "\n"
                            "click variantePro/okButton\nclick Pinxora/cancelButton\n");
    const auto list = testutil::run("pdfimages -list " + quote(pdf));
    ASSERT_EQ(list.exitCode, 0) << list.output;
    EXPECT_EQ(list.output.find("jpeg"), std::string::npos) << list.output;
    ASSERT_EQ(testutil::run("pdfimages -png " + quote(pdf) + " " + quote(dir / "flat")).exitCode, 0);
    int pictures = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("flat-", 0) != 0 || e.path().extension() != ".png") continue;
        const host::Document d = host::loadDocument(e.path());
        if (d.width < 8) continue;  // the check mark, not a colourway
        ++pictures;
        std::set<std::array<int, 3>> colours;
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                colours.insert({int(d.layers[0].color[0].get(x, y) * 255 + 0.5), int(d.layers[0].color[1].get(x, y) * 255 + 0.5),
                                int(d.layers[0].color[2].get(x, y) * 255 + 0.5)});
        EXPECT_LE(colours.size(), 4u) << name << " " << d.width << " x " << d.height;
    }
    EXPECT_EQ(pictures, 2) << list.output;
}

// A print onto a full disk is told, and neither a part of the sheet nor an older sheet of
// that name is harmed.
TEST_F(SheetsE2E, APrintOntoAFullDiskIsToldAndLeavesNoPartOfAFile) {
    // The sheet is small: the older one takes the disk's last room.
    testutil::FullDisk disk(dir / "full", 4096);
    if (!disk.mounted) GTEST_SKIP() << "mounting a small disk needs root";
    const std::string pdf = dir / "full/sheet.pdf";
    std::ofstream(pdf) << "older";
    runIn("full", kReduce + "click Pinxora/goVariantes\n"
                            "mouse variantePro/panelvarview down " + cell(3) + " clicks 2\n"
                            "click variantePro/printVars\nsave " + pdf + "\nalert OK\n"
                            "click variantePro/okButton\nclick Pinxora/cancelButton\n");
    EXPECT_EQ(disk.files(), std::vector<std::string>{"sheet.pdf"});
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(pdf).rdbuf()), {}), "older");
}

TEST_F(SheetsE2E, TheReportIsATiffOfTheRulesSizeWithAnIconOrAnAlertWhenNothingIsMarked) {
    const fs::path home = homeFor("report");
    const std::string chosen = dir / "summary.png", blocked = dir / "blocked";
    fs::create_directories(dir / "blocked.tiff");
    char today[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%d %m %Y ", std::localtime(&now));
    const auto s = runIn("report", kReduce + "click Pinxora/goVariantes\n"
                                             "click variantePro/viewReport\n"
                                             "click RaportWindow/saveRapport\n"
                                             "alert OK\n"
                                             "click RaportWindow/okButton\n"
                                             "mouse variantePro/panelvarview down " + cell(1) + " clicks 2\n"
                                             "mouse variantePro/panelvarview down " + cell(6) + " clicks 2\n"
                                             "mouse variantePro/panelvarview down " + cell(4) + "\n"
                                             "click variantePro/viewReport\n"
                                             "expect RaportWindow/datetimeText \"" + today + "\"\n"
                                             "click RaportWindow/saveRapport\nsave " + chosen + "\n"
                                             // a folder stands where the file would go
                                             "click RaportWindow/saveRapport\nsave " + blocked + "\n"
                                             "alert OK\n"
                                             "click RaportWindow/okButton\n"
                                             "click variantePro/okButton\nclick Pinxora/cancelButton\n");
    EXPECT_EQ(int(s->currentVariant), 4);
    // The name rule: the png extension gave way to tiff; nothing else was written.
    const fs::path tiff = dir / "summary.tiff";
    ASSERT_TRUE(fs::exists(tiff));
    EXPECT_FALSE(fs::exists(chosen));
    // A file of the designer's, not a private one.
    EXPECT_NE(fs::status(tiff).permissions() & fs::perms::others_read, fs::perms::none);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir / "")) files += e.path().extension() == ".tiff";
    EXPECT_EQ(files, 2);  // the first press, with nothing marked, wrote nothing
    EXPECT_TRUE(fs::is_directory(dir / "blocked.tiff"));
    // The failed write is logged, in the plug-ins' log beside the filter's own, as its alert
    // says it: the file and why.
    const auto logged = readBytes(home / "Desktop/plug-ins.log");
    EXPECT_NE(std::string(logged.begin(), logged.end()).find("pas glop. “" + blocked + ".tiff” could not be written: it is a folder."),
              std::string::npos)
        << std::string(logged.begin(), logged.end());
    // Two colourways of 4 colours over a square picture: W 400, tw = th = 185,
    // H = 27 x 4 + 281 + 195.
    const auto id = testutil::run("identify -format '%w %h %[channels] %z %x %y %[units]' " + quote(tiff));
    ASSERT_EQ(id.exitCode, 0) << id.output;
    EXPECT_EQ(id.output.substr(0, id.output.find('\n')), "400 584 srgba 8 72 72 PixelsPerInch");
    auto pixel = [&](int x, int y) {
        const auto r = testutil::run("identify -format '%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]' " +
                                     quote(tiff));
        return r.output.substr(0, r.output.find('\n'));
    };
    EXPECT_EQ(pixel(0, 0), "srgba(0,0,0,0)");
    EXPECT_EQ(pixel(200, 583), "srgba(0,0,0,0)");
    EXPECT_EQ(pixel(1, 1), "srgba(255,255,255,1)");
    // Colour 1 of colourway 1 (the first column): its chip spans rows 77..92 from the top.
    const RGBColor c = wayColor(1, 1);
    int got[3] = {-1, -1, -1};
    const std::string chip = pixel(5 + 22 + 16, 71 + 22 - 8);
    ASSERT_EQ(std::sscanf(chip.c_str() + chip.find('(') + 1, "%d,%d,%d", &got[0], &got[1], &got[2]), 3) << chip;
    EXPECT_NEAR(got[0], c.red >> 8, 1) << chip;
    EXPECT_NEAR(got[1], c.green >> 8, 1) << chip;
    EXPECT_NEAR(got[2], c.blue >> 8, 1) << chip;
    // The design is the file's icon.
    bool icon = false;
    if (fs::exists(home / ".cache/thumbnails"))
        for (const auto& e : fs::recursive_directory_iterator(home / ".cache/thumbnails")) icon |= e.path().extension() == ".png";
    EXPECT_TRUE(icon);
}

}  // namespace

namespace {

// The README's Variations example as it stands: each marked colourway's sheet shows the
// design in that colourway's own colours (not black) over six chips of six colours; an
// unfilled colourway would show one colour six times.
TEST(SheetsReadmeExample, TheVariationsExampleShowsBothColourwaysDesigns) {
    TempDir dir;
    const std::string samples = testutil::sourceDir() + "/samples/";
    const auto r = testutil::run(quote(testutil::plughost()) + " --offscreen --home " + quote(dir / "home") +
                                 " --plugins " + quote(testutil::pluginDir()) + " filter Pinxora64 " +
                                 quote(samples + "textile-design.png") + " --play " + quote(samples + "variations.play"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto sheet = [&](int n) {
        return dir / ("home/.local/share/VPlugSuport/Variations " + std::to_string(n) + ".tiff");
    };
    const auto size = [&](int n) {
        const auto id = testutil::run("identify -format '%w %h' " + quote(sheet(n)));
        std::pair<int, int> wh{0, 0};
        EXPECT_EQ(std::sscanf(id.output.c_str(), "%d %d", &wh.first, &wh.second), 2) << id.output;
        return wh;
    };
    // Colours read at fractions of the sheet's width and height.
    const auto colours = [&](int n, const std::vector<std::pair<double, double>>& at) {
        const auto [w, h] = size(n);
        std::string format;
        for (const auto& [x, y] : at)
            format += "%[pixel:p{" + std::to_string(int(x * w)) + "," + std::to_string(int(y * h)) + "}];";
        const auto m = testutil::run("convert " + quote(sheet(n)) + " -format '" + format + "' info:");
        EXPECT_EQ(m.exitCode, 0) << m.output;
        std::vector<std::string> out;
        std::stringstream in(m.output.substr(0, m.output.find('\n')));
        for (std::string c; std::getline(in, c, ';');) out.push_back(c);
        return out;
    };
    // The design's mean grey, 0..255, within its square (a tenth to a half across, 0.13 to
    // 0.43 down).
    const auto designMean = [&](int n) {
        const auto [w, h] = size(n);
        const std::string crop = std::to_string(w * 2 / 5) + "x" + std::to_string(h * 3 / 10) + "+" +
                                 std::to_string(w / 10) + "+" + std::to_string(h * 13 / 100);
        const auto m = testutil::run("convert " + quote(sheet(n)) + " -crop " + crop +
                                     " +repage -format '%[fx:int(255*mean)]' info:");
        EXPECT_EQ(m.exitCode, 0) << m.output;
        return std::atoi(m.output.c_str());
    };
    std::vector<std::pair<double, double>> chips;
    for (int k = 0; k < 6; ++k) chips.emplace_back(0.12, 0.597 + 0.0554 * k);
    std::set<std::string> seen[2];
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE("sheet " + std::to_string(n));
        const auto c = colours(n, chips);
        ASSERT_EQ(c.size(), 6u);
        seen[n - 1] = std::set<std::string>(c.begin(), c.end());
        EXPECT_EQ(seen[n - 1].size(), 6u) << "six colours, one a chip";
        EXPECT_GT(designMean(n), 40) << "the design is not black";
    }
    EXPECT_NE(seen[0], seen[1]) << "each sheet its own colourway";
}

}  // namespace
