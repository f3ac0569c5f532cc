// The swatch list as a designer uses it: plughost loads the real Pinxora64 module, the
// scripted user loads a real swatch file through the window's sheet, searches it by name and
// steps through the hits; the list's snapshots show the file's colours, book colours follow
// the host version plughost runs as, and the list comes back with the next run.
#include <gtest/gtest.h>

#include <common/SwatchFile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SwatchBytes.h"
#include "TestUtil.h"
#include "host/Document.h"
#include "host/Formats.h"

using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

using testutil::plughost;
using testutil::pluginDir;
fs::path acoData(const std::string& name) { return fs::path(testutil::sourceDir()) / "tests/data/aco" / name; }

bool ready() { return fs::exists(plughost()) && fs::exists(pluginDir() + "/Pinxora64.so"); }

// Runs the filter on a small design with the script; plughost's output.
testutil::CommandResult runFilter(const TempDir& dir, const std::string& home, const std::string& script,
                                  const std::string& extra = "") {
    host::Document d = host::Document::make(8, 8, host::ColorMode::RGB, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) d.layers[0].color[0].set(x, y, x < 4 ? 0.9 : 0.1);
    host::saveDocument(d, dir / "design.png");
    std::ofstream(dir / "run.play") << script;
    // Fontconfig keeps its configuration until the process ends; not the module's leak.
    std::ofstream(dir / "lsan.supp") << "leak:libfontconfig.so\n";
    return testutil::run("LSAN_OPTIONS=suppressions=" + quote(dir / "lsan.supp") + " " + quote(plughost()) +
                         " --home " + quote(home) + " --offscreen --plugins " + quote(pluginDir()) + " " + extra +
                         " filter Pinxora64 " + quote(dir / "design.png") + " --play " + quote(dir / "run.play"));
}

// The 8-bit colour of row i's chip in a snapshot of the list.
std::array<int, 3> chip(const host::Document& shot, int row) {
    std::array<int, 3> c{};
    for (int k = 0; k < 3; ++k) c[k] = int(std::lround(shot.layers[0].color[k].get(21, 22 * row + 13) * 255));
    return c;
}

// A stored component is drawn by its high byte (both x 256 and x 257 writers read right).
std::array<int, 3> eightBit(uint16_t r, uint16_t g, uint16_t b) { return {r >> 8, g >> 8, b >> 8}; }

void expectNear(std::array<int, 3> got, std::array<int, 3> want, const std::string& what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1) << what << " component " << k;
}

const std::string kCancel = "click Pinxora/cancelButton\n";
std::string stepUp() { return "mouse Pinxora/seachStep down 9 20\nmouse Pinxora/seachStep up 9 20\n"; }
std::string stepDown() { return "mouse Pinxora/seachStep down 9 4\nmouse Pinxora/seachStep up 9 4\n"; }
std::string expectSelected(const std::string& name) { return "expect Pinxora/swatchList \"" + name + "\"\n"; }

}  // namespace

TEST(SwatchListE2E, AFileChosenInTheSheetFillsTheListAndTheSearchBrowsesIt) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    const fs::path file = acoData("Material-Palette.aco");
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto read = common::readSwatchFile(data);
    ASSERT_EQ(read.entries.size(), 256u);
    std::vector<std::string> hits;
    for (const auto& e : read.entries)
        if (e.name.find("Blue") != std::string::npos) hits.push_back(e.name);
    ASSERT_GE(hits.size(), 3u);

    const std::string shot = dir / "list.png";
    std::string script = "click Pinxora/LoadSwatch\nopen " + file.string() + "\n" +
                         "expect Pinxora/swatchName Material-Palette.aco\n" + expectSelected("Red 500 - Primary") +
                         "snapshot Pinxora/swatchList " + shot + "\n" +
                         // Typed as a designer types, the search runs once the timer fires.
                         "type Pinxora/findColor Blu\ntype Pinxora/findColor Blue\n" +
                         "expect Pinxora/foundInfo \" " + std::to_string(hits.size()) + " found\"\n" +
                         expectSelected(hits[0]) + stepUp() + expectSelected(hits[1]) + stepDown() +
                         expectSelected(hits[0]) + stepDown() + expectSelected(hits.back()) + stepUp() +
                         expectSelected(hits[0]) + kCancel;
    const auto r = runFilter(dir, dir / "home", script);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: -128"), std::string::npos) << r.output;
    // "Frog" marks each change of the browsing direction: the search's first jump (a search
    // starts as backwards), up then down, down past hit 0 to the last (wrapping counts as
    // forwards) and from the last up to hit 0 (backwards). Two keystrokes made one search.
    size_t frogs = 0;
    for (size_t at = r.output.find("sound: Frog\n"); at != std::string::npos; at = r.output.find("sound: Frog\n", at + 1))
        ++frogs;
    EXPECT_EQ(frogs, 4u) << r.output;

    const host::Document list = host::loadDocument(shot);
    ASSERT_GE(list.height, 22 * 256) << "the list is as high as its rows";
    for (int i : {0, 1, 2, 3, 4, 100, 255}) {
        const auto& e = read.entries[i];
        expectNear(chip(list, i), eightBit(e.values[0], e.values[1], e.values[2]), e.name);
    }

    // The list is part of the saved state: the next run opens with it.
    const std::string again = dir / "again.png";
    const auto r2 = runFilter(dir, dir / "home",
                              "expect Pinxora/swatchName Material-Palette.aco\nwait 100\nsnapshot Pinxora/swatchList " +
                                  again + "\n" + kCancel);
    ASSERT_EQ(r2.exitCode, 0) << r2.output;
    const host::Document reopened = host::loadDocument(again);
    EXPECT_EQ(reopened.height, list.height);
    for (int i : {0, 255}) expectNear(chip(reopened, i), chip(list, i), "reopened row " + std::to_string(i));
}

TEST(SwatchListE2E, BookColoursResolveForTheHostVersionPlughostRunsAs) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    using swatchtest::Bytes;
    Bytes coded;
    coded.u16(1).u16(2).record(0, 1000, 2000, 3000).bookRecord(3, "ABC123");
    coded.u16(2).u16(2).record(0, 1000, 2000, 3000).name("Plain").bookRecord(3, "ABC123").name("Book orange");
    for (int version : {13, 17}) {
        SCOPED_TRACE(version);
        TempDir dir;
        const std::string home = dir / "home";
        swatchtest::writeFile(fs::path(home) / ".local/share/plughost/Adobe Photoshop CS6/Presets/Color Books/PANTONE solid coated.acb",
                              swatchtest::makeBook(0, {{"ABC123", {255, 128, 0}}}));
        swatchtest::writeFile(dir / "coded.aco", coded.data);
        const std::string shot = dir / "list.png";
        const auto r = runFilter(dir, home,
                                 "click Pinxora/LoadSwatch\nopen " + (dir / "coded.aco") + "\n" +
                                     "snapshot Pinxora/swatchList " + shot + "\n" + kCancel,
                                 "--host-version " + std::to_string(version));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const host::Document list = host::loadDocument(shot);
        expectNear(chip(list, 0), eightBit(1000, 2000, 3000), "the plain colour");
        expectNear(chip(list, 1), version == 13 ? std::array<int, 3>{255, 128, 0} : std::array<int, 3>{0, 0, 0},
                   "the book colour");
    }
}

// A greyscale file as the format's own application exports it (grey 0 is white, 10000
// black), with an accented name; a swatch file and a colour book of no colours are refused
// and leave the list and its name; a colour stored 8 bits x 256 is drawn at its level.
TEST(SwatchListE2E, GreysAccentsEmptyFilesAndEightBitColours) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    swatchtest::Bytes empty;
    empty.u16(2).u16(0);
    swatchtest::writeFile(dir / "empty.aco", empty.data);
    swatchtest::writeFile(dir / "empty.acb", swatchtest::makeBook(0, {}));
    swatchtest::Bytes red;
    red.u16(2).u16(1).record(0, 0xFF00, 0x8000, 0).name("Red x 256");
    swatchtest::writeFile(dir / "red.aco", red.data);

    const std::string grey = dir / "grey.png", reds = dir / "red.png";
    const std::string script =
        "click Pinxora/LoadSwatch\nopen " + acoData("greyscale.aco").string() + "\n" + expectSelected("White") +
        "wait 100\nsnapshot Pinxora/swatchList " + grey + "\n" +
        "type Pinxora/findColor ancien\nexpect Pinxora/foundInfo \" 1 found\"\n" +
        expectSelected("Ros\u00e9 ancien") +
        "click Pinxora/LoadSwatch\nopen " + (dir / "empty.aco") + "\nalert OK\n" +
        "click Pinxora/loadASE\nopen " + (dir / "empty.acb") + "\nalert OK\n" +
        "expect Pinxora/swatchName greyscale.aco\n" + expectSelected("Ros\u00e9 ancien") +
        "click Pinxora/undoButton\nexpect Pinxora/swatchName greyscale.aco\n" +
        "click Pinxora/LoadSwatch\nopen " + (dir / "red.aco") + "\nwait 100\nsnapshot Pinxora/swatchList " + reds +
        "\n" + kCancel;
    const auto r = runFilter(dir, dir / "home", script);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const host::Document g = host::loadDocument(grey);
    expectNear(chip(g, 0), {255, 255, 255}, "White");
    expectNear(chip(g, 1), {0, 0, 0}, "Black");
    expectNear(chip(g, 2), {128, 128, 128}, "Grey 50%");
    EXPECT_EQ(chip(host::loadDocument(reds), 0), (std::array<int, 3>{255, 128, 0}));
}

namespace {

fs::path paletteData(const std::string& name) { return fs::path(testutil::sourceDir()) / "tests/data/ase-gpl" / name; }

// A script line naming a button the alert lacks fails the run with the alert's text: how a
// test reads what the designer was told.
std::string alertText(const std::string& output) {
    const auto at = output.find("an alert (\"");
    if (at == std::string::npos) return {};
    const auto from = at + 11;
    return output.substr(from, output.find("\")", from) - from);
}

}  // namespace

// A swatch exchange file and a palette of other programs, chosen in the same sheet, give the
// list an .aco of the same colours gives: the snapshots are the same pixels.
TEST(SwatchListE2E, ExchangeFilesAndPalettesShowAsTheSwatchFileOfTheirColours) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    swatchtest::writeFile(dir / "simple.aco", swatchtest::paletteSimpleAsAco());
    swatchtest::writeFile(dir / "default.aco", swatchtest::acoOfPalette(paletteData("Default.gpl")));
    std::string script;
    const std::pair<fs::path, std::string> loads[] = {{paletteData("palette_simple.ase"), "ase.png"},
                                                      {dir / "simple.aco", "ase-aco.png"},
                                                      {paletteData("Default.gpl"), "gpl.png"},
                                                      {dir / "default.aco", "gpl-aco.png"}};
    for (const auto& [file, shot] : loads)
        script += "click Pinxora/LoadSwatch\nopen " + file.string() + "\nexpect Pinxora/swatchName " +
                  file.filename().string() + "\nwait 100\nsnapshot Pinxora/swatchList " + (dir / shot) + "\n";
    script += "click Pinxora/LoadSwatch\nopen " + paletteData("unsupported_version.ase").string() +
              "\nalert OK\nexpect Pinxora/swatchName default.aco\n" + kCancel;
    const auto r = runFilter(dir, dir / "home", script);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const auto& [palette, aco] : {std::pair{"ase.png", "ase-aco.png"}, std::pair{"gpl.png", "gpl-aco.png"}}) {
        const host::Document a = host::loadDocument(dir / palette), b = host::loadDocument(dir / aco);
        ASSERT_EQ(a.height, b.height) << palette;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(a.layers[0].color[k].get(x, y), b.layers[0].color[k].get(x, y))
                        << palette << " at " << x << ", " << y;
    }
    const host::Document gpl = host::loadDocument(dir / "gpl.png");
    EXPECT_EQ(gpl.height, 23 * 22);
    expectNear(chip(gpl, 0), {255, 0, 0}, "Red");
    expectNear(chip(gpl, 13), {25, 25, 25}, "Gray 10%");
}

// What the designer is told of a short swatch file and of a large XML colour book.
TEST(SwatchListE2E, AShortFileIsDamagedAndAnXmlBookIsNoBinaryBookWhateverItsSize) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    swatchtest::Bytes shortFile;
    shortFile.u16(1).u16(65535).record(0, 65535, 32768, 0);
    ASSERT_EQ(shortFile.data.size(), 14u);
    swatchtest::writeFile(dir / "short.aco", shortFile.data);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<colorBook version=\"1\" name=\"Large\">\n";
    for (int i = 0; i < 3000; ++i)
        xml += "  <color name=\"Colour " + std::to_string(i) + "\" code=\"C" + std::to_string(10000 + i) +
               "\"><rgb red=\"" + std::to_string(i % 256) + "\" green=\"0\" blue=\"0\"/></color>\n";
    xml += "</colorBook>\n";
    swatchtest::writeFile(dir / "large.acb", std::vector<uint8_t>(xml.begin(), xml.end()));
    const std::pair<std::string, std::string> cases[] = {
        {"click Pinxora/LoadSwatch\nopen " + (dir / "short.aco") + "\n",
         "The swatch file is damaged: it claims 65535 colours but holds only 1."},
        {"click Pinxora/loadASE\nopen " + (dir / "large.acb") + "\n", "The file is not a binary colour book."},
    };
    for (const auto& [open, told] : cases) {
        const auto r = runFilter(dir, dir / "home", open + "alert \"which alert\"\n");
        EXPECT_EQ(alertText(r.output), told) << r.output;
    }
}
