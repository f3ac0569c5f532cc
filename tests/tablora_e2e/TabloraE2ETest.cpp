// The colour picker as a designer uses it: plughost loads the real Tablora64 module, the
// scripted user picks, loads, edits, undoes, saves and prints; the test reads what a user
// would see: the colour the host gets, the preferences file, saved swatch files and PDFs.
#include <gtest/gtest.h>

#include <common/SwatchFile.h>
#include <testsupport/PeakMemory.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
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

fs::path acoData(const std::string& name) { return fs::path(testutil::sourceDir()) / "tests/data/aco" / name; }
// Both the host program and the built module must exist on disk. Each test asks this first and
// skips itself when the answer is no, so a build without the module shows skipped tests instead of
// failures.
bool ready() { return fs::exists(testutil::plughost()) && fs::exists(testutil::pluginDir() + "/Tablora64.so"); }

// The home given here must be the one passed to `plughost`, since the module keeps its preferences
// below that directory. Tests read the file after the process has ended, or check that it was not
// created.
std::string prefsPath(const std::string& home) { return home + "/.config/Velorix/com_Velorix_Tablora_64_3-50.prf"; }

// A file that is missing or cannot be opened gives an empty vector, not an error. That is why the
// tests assert the size of the preferences file before they read at fixed offsets.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the host once as a separate process and returns its exit code and output. The script goes
// into run.play in `dir`, so a second call with the same `dir` replaces it; an empty script leaves
// out `--play`. `args` enters the command line as it stands, so a caller must quote paths in it,
// as the filter run does.
testutil::CommandResult plughost(const TempDir& dir, const std::string& home, const std::string& args,
                                 const std::string& script = {}) {
    std::string play;
    if (!script.empty()) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // script is therefore complete on disk before the host starts.
        std::ofstream(dir / "run.play") << script;
        play = " --play " + quote(dir / "run.play");
    }
    // Fontconfig keeps its configuration until the process ends; not the module's leak.
    std::ofstream(dir / "lsan.supp") << "leak:libfontconfig.so\n";
    // The LSAN_OPTIONS assignment stands before the program in the command line, so it applies to
    // this one process and leaves the test's own environment as it was.
    return testutil::run("LSAN_OPTIONS=suppressions=" + quote(dir / "lsan.supp") + " " + quote(testutil::plughost()) +
                         " --home " + quote(home) + " --offscreen --plugins " + quote(testutil::pluginDir()) + " " +
                         args + play);
}

// `extra` replaces the default colour and is not added to it: a test that wants another option as
// well, such as `--again`, must repeat `--color`. The fourth number, 7, is expected back unchanged
// in the colours the module returns.
testutil::CommandResult pick(const TempDir& dir, const std::string& home, const std::string& script,
                             const std::string& extra = "--color rgb:65535,32768,0,7") {
    return plughost(dir, home, "pick Tablora64 " + extra, script);
}

// Reads two bytes with the low one first: 00 01 gives 256. `at` throws beyond the end of the data,
// which fails the test instead of reading stray memory. The result is signed, so 32768 and above
// would come out negative.
int16_t word(const std::vector<uint8_t>& f, size_t at) { return int16_t(f.at(at) | (f.at(at + 1) << 8)); }
// Reads eight bytes with the low one first, starting from the highest so that each step shifts the
// earlier ones up. FF FF followed by six zero bytes gives 65535. The sum is built unsigned and
// made signed at the end.
int64_t quad(const std::vector<uint8_t>& f, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | f.at(at + i);
    return int64_t(v);
}
// One length byte, then that many characters, so a text has at most 255 and fits a field of 256
// bytes. Only the length byte is read through `at`; the characters rely on the caller having
// asserted the file's size.
std::string pascal(const std::vector<uint8_t>& f, size_t at) { return std::string(f.begin() + at + 1, f.begin() + at + 1 + f.at(at)); }

// Offsets of the preferences file: block offset - 1,042.
constexpr size_t kList1 = 6, kList2 = 1520006, kEntry = 304, kCount1 = 3040006, kCount2 = 3040008, kName1 = 3040010,
                 kName2 = 3040266, kWhich = 3040528, kLevels = 3040530;
// Gives the file offset of row i, counted from 0: the second row of list 2 is at 1520006 + 304 =
// 1520310. Within a row the name starts at 0, red is at 256, blue at 264 and green at 272, so
// green comes after blue. The lists start 1520000 bytes apart, which is room for 5000 rows.
size_t row(size_t list, int i) { return list + kEntry * size_t(i); }

// The length 14 must be given, because the text starts with a zero byte and would otherwise end up
// empty. Words here have the high byte first, unlike those in the preferences file. The file
// carries no name for its colour.
const std::string kOneAco("\x00\x01\x00\x01\x00\x00\xFF\xFF\x80\x80\x00\x00\x00\x00", 14);

}  // namespace

// Clicking OK with Option held switches the button to the second colour and keeps the window open;
// the plain click after it confirms. The choice must then survive into a second pick and into the
// preferences file.
TEST(TabloraE2E, OptionClickChoosesTheSecondColourWhichTheNextPickKeeps) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    const std::string home = dir / "home";
    // One script serves both picks that `--again` asks for. The lines up to the plain OK click
    // answer the first window, and the last expect and the Cancel answer the second.
    const auto r = pick(dir, home,
                        "hold option\nclick tabloraWindow/okButton\nexpect tabloraWindow/okButton \"Use 2nd color\"\n"
                        "hold none\nclick tabloraWindow/okButton\n"
                        "expect tabloraWindow/okButton \"Use 2nd color\"\nclick tabloraWindow/cancelButton\n",
                        "--color rgb:65535,32768,0,7 --again");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The first pick returns the second colour, the host's orange as the window showed it.
    const std::regex first(R"(result: 0\ncolor: rgb:65535,(\d+),0,7 \(8-bit 255,128,0\))");
    // The match holds iterators into `r.output`, which must stay unchanged while `m` is used. Its
    // suffix is the text after the first pick's result, so the next search cannot be satisfied by
    // the first pick.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, first)) << r.output;
    // The host gave 32768, which the window shows as 128 in 8 bits; widened again that is 128 x
    // 257 = 32896. The captured number would be 128 too low if the host's own value had been
    // passed through.
    EXPECT_NEAR(std::stoi(m[1]), 32896, 1);
    // The second pick opened on the second colour, and its Cancel left the host's colour.
    EXPECT_NE(m.suffix().str().find("result: 0\ncolor: none (no colour was chosen; the record holds the one given, "
                                    "rgb:65535,32768,0,7)\n"),
              std::string::npos)
        << r.output;

    const auto f = readBytes(prefsPath(home));
    // The size is the same whether the lists are empty or filled: rows have fixed places, and the
    // counts say how many are in use. Once it is checked, the offsets used below lie within the
    // data.
    ASSERT_EQ(f.size(), 3040536u);
    // 1 stands for the second colour, which is how the next pick knows which one to open on.
    EXPECT_EQ(word(f, kWhich), 1);
    EXPECT_EQ(word(f, kLevels), 20);
    EXPECT_EQ(f[3040534], 0);
    EXPECT_EQ(f[3040535], 0);
}

TEST(TabloraE2E, ACancelledPickLeavesTheHostsColourAsGiven) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    // A CMYK colour is given so that a conversion to RGB and back would show: the record must
    // still hold the same four numbers in the same mode. Cancel still counts as result 0, not as
    // an error.
    const auto r = pick(dir, dir / "home", "click tabloraWindow/cancelButton\n", "--color cmyk:1000,2000,3000,4000");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0\ncolor: none (no colour was chosen; the record holds the one given, "
                            "cmyk:1000,2000,3000,4000)\n"),
              std::string::npos)
        << r.output;
}

TEST(TabloraE2E, AHandleOrALockTheHostRefusesIsOutOfMemoryWithNoWindow) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    // Both refusals must end the same way. `plughost` is called directly because `--inject` has to
    // stand before the `pick` command, where `pick` has no place for it.
    for (const char* fault : {"handle", "lock"}) {
        // A script with nothing to do: the window it could answer never opens.
        const auto r = plughost(dir, dir / "home", std::string("--inject ") + fault + " pick Tablora64 --color rgb:1,2,3,0",
                                "# no window opens\n");
        // The module's error belongs to the output, not to the exit code: the host itself ran
        // correctly and ends with 0.
        EXPECT_EQ(r.exitCode, 0) << fault << ": " << r.output;
        EXPECT_NE(r.output.find("result: -108\ncolor: none (no colour was chosen; the record holds the one given, rgb:1,2,3,0)\n"),
                  std::string::npos)
            << fault << ": " << r.output;
        // Both rounds use the same home, so this also shows that the first refusal left no
        // preferences behind.
        EXPECT_FALSE(fs::exists(prefsPath(dir / "home"))) << fault;
    }
}

TEST(TabloraE2E, AVersionOneFileLoadsIntoListOneWithItsNameAndTwoUndoSteps) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    const std::string home = dir / "home";
    std::ofstream(dir / "one.aco", std::ios::binary) << kOneAco;
    // Loading leaves two entries on the undo stack, with slightly different names. The first undo
    // uncovers the second entry, the second empties the view, and two redos are needed before the
    // list's name is back. The file has no name for its colour, so the row is called after its
    // 8-bit values: 255, 128, 0 give FF8000.
    const auto r = pick(dir, home,
                        "click tabloraWindow/loadSwatch1\nopen " + (dir / "one.aco") + "\n"
                        "expect tabloraWindow/swatch1Name one.aco\nexpect tabloraWindow/swatch1 FF8000\n"
                        "click tabloraWindow/showProtocolWindow\nexpect ProtocolPanel/undoView \"!LoadSwatch!\"\n"
                        "click tabloraWindow/undoButton\nexpect ProtocolPanel/undoView \"!Load Swatch!\"\n"
                        "click tabloraWindow/undoButton\nexpect ProtocolPanel/undoView \"\"\n"
                        "click tabloraWindow/redoButton\nclick tabloraWindow/redoButton\n"
                        "expect tabloraWindow/swatch1Name one.aco\nclick tabloraWindow/cancelButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto f = readBytes(prefsPath(home));
    ASSERT_EQ(f.size(), 3040536u);
    EXPECT_EQ(pascal(f, row(kList1, 0)), "FF8000");
    // The three values are checked in the order red, green, blue, so the offsets go 256, 272, 264.
    EXPECT_EQ(quad(f, row(kList1, 0) + 256), 65535);
    EXPECT_EQ(quad(f, row(kList1, 0) + 272), 32896);
    EXPECT_EQ(quad(f, row(kList1, 0) + 264), 0);
    EXPECT_EQ(word(f, kCount1), 1);
    EXPECT_EQ(pascal(f, kName1), "one.aco");
}

TEST(TabloraE2E, RealFilesFillBothListsAndASavedListLoadsTheSameInTheFilter) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    const std::string home = dir / "home";
    // The same files are read here with the shared reader, so the expected values below come from
    // the files and not from numbers copied into the test.
    const auto material = common::readSwatchFile(readBytes(acoData("Material-Palette.aco")));
    const auto adobe = common::readSwatchFile(readBytes(acoData("adobe-aco-swatches.aco")));
    const auto zeldman = common::readSwatchFile(readBytes(acoData("Zeldman-v1.aco")));
    // These counts guard the indexing below and give the expected totals: 256 rows in list 1, and
    // 3 + 6 = 9 in list 2.
    ASSERT_EQ(material.entries.size(), 256u);
    ASSERT_EQ(adobe.entries.size(), 3u);
    ASSERT_EQ(zeldman.entries.size(), 6u);
    // Keeps the first name that contains "Blue", in file order. Typing Blue into the find field
    // must select this same row.
    std::string firstBlue;
    for (const auto& e : material.entries)
        if (firstBlue.empty() && e.name.find("Blue") != std::string::npos) firstBlue = e.name;
    // The name is given without an extension; the picker adds .aco itself, and the file is looked
    // for under that name below.
    const std::string saved = dir / "saved";
    // List 2 is loaded and then appended to, so it holds both files in that order and takes the
    // name of the last one. The save comes after the append and so covers all nine rows.
    const auto r = pick(dir, home,
                        "click tabloraWindow/loadSwatch1\nopen " + acoData("Material-Palette.aco").string() + "\n"
                        "click tabloraWindow/loadSwatch2\nopen " + acoData("adobe-aco-swatches.aco").string() + "\n"
                        "click tabloraWindow/appendSwatch2\nopen " + acoData("Zeldman-v1.aco").string() + "\n"
                        "expect tabloraWindow/swatch2Name Zeldman-v1.aco\n"
                        "type tabloraWindow/findColor1 Blue\n"
                        "expect tabloraWindow/swatch1 \"" + firstBlue + "\"\n"
                        "click tabloraWindow/saveSwatch2\nsave " + saved + "\n"
                        "click tabloraWindow/cancelButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const auto f = readBytes(prefsPath(home));
    ASSERT_EQ(f.size(), 3040536u);
    EXPECT_EQ(word(f, kCount1), 256);
    EXPECT_EQ(word(f, kCount2), 9);
    EXPECT_EQ(pascal(f, kName1), "Material-Palette.aco");
    EXPECT_EQ(pascal(f, kName2), "Zeldman-v1.aco");
    EXPECT_EQ(pascal(f, row(kList1, 0)), "Red 500 - Primary");
    EXPECT_EQ(pascal(f, row(kList1, 255)), "ffffff");
    EXPECT_EQ(pascal(f, row(kList2, 0)), "Hearty Red");
    // The list stores the file's 16-bit values as they stand.
    for (int i = 0; i < 9; ++i) {
        // Rows 0 to 2 come from the first file and rows 3 to 8 from the appended one, whose index
        // starts again at 0: row 3 is its entry 0 and row 8 its entry 5.
        const auto& e = i < 3 ? adobe.entries[size_t(i)] : zeldman.entries[size_t(i - 3)];
        EXPECT_EQ(quad(f, row(kList2, i) + 256), e.values[0]) << i;
        EXPECT_EQ(quad(f, row(kList2, i) + 272), e.values[1]) << i;
        EXPECT_EQ(quad(f, row(kList2, i) + 264), e.values[2]) << i;
    }

    // Saved under the name the panel confirmed, with its type.
    ASSERT_TRUE(fs::exists(dir / "saved.aco"));
    const auto back = common::readSwatchFile(readBytes(dir / "saved.aco"));
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back.entries.size(), 9u);
    // Entry 0 comes from the loaded file and entry 3 is the first appended one, so the two names
    // together show that the order survived saving.
    EXPECT_EQ(back.entries[0].name, "Hearty Red");
    EXPECT_EQ(back.entries[3].name, zeldman.entries[0].name);

    // The filter's swatch bar reads it as the picker wrote it.
    host::Document d = host::Document::make(4, 4, host::ColorMode::RGB, 8);
    // The filter needs an image to open; its content does not matter here, so a small one of 4 x 4
    // is enough.
    host::saveDocument(d, dir / "design.png");
    // The filter gets a home of its own, so nothing the picker stored in its preferences can
    // supply the list. The swatches it shows must come from the saved file.
    const auto filter = plughost(dir, dir / "filterhome", "filter Pinxora64 " + quote(dir / "design.png"),
                                 "click Pinxora/LoadSwatch\nopen " + (dir / "saved.aco") + "\n"
                                 "expect Pinxora/swatchName saved.aco\nexpect Pinxora/swatchList \"Hearty Red\"\n"
                                 "click Pinxora/cancelButton\n");
    EXPECT_EQ(filter.exitCode, 0) << filter.output;
}

// A swatch exchange file and a palette of other programs fill the lists as .aco files of
// their colours do: the preferences hold the same rows, byte for byte. A file of a version
// the reader does not know is refused and leaves the list.
TEST(TabloraE2E, ExchangeFilesAndPalettesFillTheListsAsTheSwatchFilesOfTheirColours) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    const fs::path data = fs::path(testutil::sourceDir()) / "tests/data/ase-gpl";
    // Writes .aco files with the colours of the exchange file and the palette. They give the
    // second run its input and the comparison its reference.
    swatchtest::writeFile(dir / "simple.aco", swatchtest::paletteSimpleAsAco());
    swatchtest::writeFile(dir / "caramel.aco", swatchtest::acoOfPalette(data / "Caramel.gpl"));
    // Fills both lists, then tries a file of an unsupported version on list 1. The refusal comes
    // last, so the rows compared afterwards are those left once it has been answered. Each run
    // gets its own home, because the two preferences files are compared with each other.
    auto load = [&](const std::string& home, const std::string& one, const std::string& two) {
        return pick(dir, home,
                    "click tabloraWindow/loadSwatch1\nopen " + one + "\nclick tabloraWindow/loadSwatch2\nopen " + two +
                        "\nexpect tabloraWindow/swatch2Name " + fs::path(two).filename().string() + "\n"
                        "click tabloraWindow/loadSwatch1\nopen " + (data / "unsupported_version.ase").string() +
                        "\nalert ok\nexpect tabloraWindow/swatch1Name " + fs::path(one).filename().string() + "\n"
                        "click tabloraWindow/cancelButton\n");
    };
    const auto palettes = load(dir / "palettes", (data / "palette_simple.ase").string(), (data / "Caramel.gpl").string());
    ASSERT_EQ(palettes.exitCode, 0) << palettes.output;
    const auto acos = load(dir / "acos", dir / "simple.aco", dir / "caramel.aco");
    ASSERT_EQ(acos.exitCode, 0) << acos.output;

    const auto p = readBytes(prefsPath(dir / "palettes")), a = readBytes(prefsPath(dir / "acos"));
    // Both sizes must be right before the comparison, which steps through the two files with plain
    // iterators and has no range check of its own.
    ASSERT_EQ(p.size(), 3040536u);
    ASSERT_EQ(a.size(), p.size());
    EXPECT_EQ(word(p, kCount1), 3);
    EXPECT_EQ(word(p, kCount2), 256);
    EXPECT_EQ(pascal(p, kName1), "palette_simple.ase");
    EXPECT_EQ(pascal(p, kName2), "Caramel.gpl");
    // Rows are compared and not whole files, since the stored list names differ by design:
    // palette_simple.ase in one, simple.aco in the other. The counts 3 and 256 were checked just
    // above.
    for (auto [list, count] : {std::pair{kList1, 3}, std::pair{kList2, 256}})
        for (int i = 0; i < count; ++i) {
            const size_t at = row(list, i);
            EXPECT_TRUE(std::equal(p.begin() + long(at), p.begin() + long(at + kEntry), a.begin() + long(at)))
                << "list at " << list << " row " << i << ": " << pascal(p, at) << " / " << pascal(a, at);
        }
    EXPECT_EQ(pascal(p, row(kList2, 0)), "grey19");
    EXPECT_EQ(pascal(p, row(kList2, 1)), "A488C0");
    EXPECT_EQ(quad(p, row(kList1, 0) + 272), 65535) << "Greenville RGB's green";
}

TEST(TabloraE2E, AClearedListComesBackOnUndoAndGoesAgainOnRedo) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    const std::string home = dir / "home";
    // After the undo, the mouse proves that the rows are back and not just the name: height 30
    // falls in the second row, which must be nord1 and becomes the current colour. Clearing
    // empties the rows but keeps the list's name, so the name alone would show nothing.
    const auto r = pick(dir, home,
                        "click tabloraWindow/loadSwatch1\nopen " + acoData("nord.aco").string() + "\n"
                        "click tabloraWindow/killSwatch1\nexpect tabloraWindow/swatch1 \"\"\n"
                        "expect tabloraWindow/swatch1Name nord.aco\n"
                        "click tabloraWindow/undoButton\nexpect tabloraWindow/swatch1Name nord.aco\n"
                        "mouse tabloraWindow/swatch1 down 40 30\nmouse tabloraWindow/swatch1 up 40 30\n"
                        "expect tabloraWindow/swatch1 nord1\nexpect tabloraWindow/colorName nord1\n"
                        "click tabloraWindow/redoButton\nexpect tabloraWindow/swatch1 \"\"\n"
                        "click tabloraWindow/cancelButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto f = readBytes(prefsPath(home));
    ASSERT_EQ(f.size(), 3040536u);
    EXPECT_EQ(word(f, kCount1), 0) << "the redone clear is empty again";
    EXPECT_EQ(pascal(f, kName1), "nord.aco");
}

TEST(TabloraE2E, ADroppedColourThatIsThereAlreadyIsRefusedAndANewOneIsNamed) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    const std::string home = dir / "home";
    std::ofstream(dir / "one.aco", std::ios::binary) << kOneAco;
    // The list holds 32896 for green, which is 128 in 8 bits, so the dropped 255, 128, 0 counts as
    // already present and raises the alert. Ink is dropped on the first row and goes in before it.
    // The last drop lands below the rows, is added at the end and, having no name, becomes New
    // Color.
    const auto r = pick(dir, home,
                        "click tabloraWindow/loadSwatch2\nopen " + (dir / "one.aco") + "\n"
                        "drop tabloraWindow/swatch2 40 10 rgb 255 128 0\nalert ok\n"
                        "drop tabloraWindow/swatch2 40 10 rgb 10 20 30 name Ink\n"
                        "drop tabloraWindow/swatch2 40 200 rgb 200 20 30\n"
                        "click tabloraWindow/cancelButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto f = readBytes(prefsPath(home));
    ASSERT_EQ(f.size(), 3040536u);
    // Three rows: the loaded one and the two accepted drops. A refused colour that was stored
    // anyway would make it four.
    ASSERT_EQ(word(f, kCount2), 3);
    EXPECT_EQ(pascal(f, row(kList2, 0)), "Ink");
    // An 8-bit value is stored widened to 16 bits: 10 x 65535 / 255 = 2570, with no remainder.
    EXPECT_EQ(quad(f, row(kList2, 0) + 256), 10 * 65535 / 255);
    EXPECT_EQ(pascal(f, row(kList2, 1)), "FF8000");
    EXPECT_EQ(pascal(f, row(kList2, 2)), "New Color");
}

TEST(TabloraE2E, APrintedListHasThePagesTheArithmeticGivesWithChipsLinesAndFooters) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    // The PDF is read back with poppler's command line tools, so without them there is nothing to
    // measure.
    if (testutil::run("pdfinfo -v").exitCode != 0) GTEST_SKIP() << "poppler-utils not installed";
    TempDir dir;
    const std::string pdf = dir / "list.pdf";
    // The options panel opens before the save panel, so its checks must be clicked first. With
    // these three, a cell carries the name, RGB and CMYK lines that are measured below.
    const auto r = pick(dir, dir / "home",
                        "click tabloraWindow/loadSwatch1\nopen " + acoData("Material-Palette.aco").string() + "\n"
                        "click tabloraWindow/printFirstSwatch\n"
                        "click SwatchPrintOptions/NameCheck\nclick SwatchPrintOptions/RGBCheck\n"
                        "click SwatchPrintOptions/CMYKCheck\nclick SwatchPrintOptions/ok\nsave " + pdf + "\n"
                        "click tabloraWindow/cancelButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // A4 at the default margins: 451.28 x 661.89 points; Small cells give 3 columns of 17
    // rows, so 256 colours take 256 / 51 + 1 = 6 pages.
    const auto info = testutil::run("pdfinfo " + quote(pdf));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    // Five pages of 51 cells hold 255 colours, which leaves entry 255 for page 6. The line break
    // in the searched text keeps a count such as 60 from matching.
    EXPECT_NE(info.output.find("Pages:           6\n"), std::string::npos) << info.output;

    const auto text = testutil::run("pdftotext -bbox " + quote(pdf) + " -");
    ASSERT_EQ(text.exitCode, 0);
    // Finds the nth occurrence of a word, over the pages in order, and returns its left and top
    // edge in points from the page's top left. A word that is not there gives -1, -1, so the
    // position checks fail without reading past the end. The word goes into the pattern unescaped
    // and must not contain regex characters.
    auto box = [&](const std::string& word, int nth = 0) {
        const std::regex re("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"[0-9.]+\">" + word + "</word>");
        auto it = std::sregex_iterator(text.output.begin(), text.output.end(), re);
        // The end is tested at each step, because moving an iterator on from the end is not
        // allowed.
        for (int i = 0; i < nth && it != std::sregex_iterator(); ++i) ++it;
        if (it == std::sregex_iterator()) return std::pair<double, double>{-1, -1};
        return std::pair<double, double>{std::stod((*it)[1]), std::stod((*it)[2])};
    };
    // First cell: chip at the margins (72, 90), its lines 45 points right, 7, 14 and 21 down.
    const auto name = box("Red");
    EXPECT_NEAR(name.first, 72 + 45, 1.5);
    EXPECT_NEAR(name.second, 90 + 7, 3);
    const auto rgb = box("RGB:");
    EXPECT_NEAR(rgb.first, 72 + 45, 1.5);
    EXPECT_NEAR(rgb.second, 90 + 14, 3);
    const auto cmyk = box("CMYK:");
    EXPECT_NEAR(cmyk.second, 90 + 21, 3);
    // Second column: 135 points across.
    const auto pink = box("Pink");
    // 72 + 135 + 45 = 252 points. Cells fill a column downwards before the next one starts, so
    // this name belongs to a colour after the first 17.
    EXPECT_NEAR(pink.first, 72 + 135 + 45, 1.5);
    // The footer 30 points above the bottom of the printable area, page number at 370.
    const auto page = box("page");
    EXPECT_NEAR(page.first, 72 + 370, 1.5);
    // 90 + 661.89 - 30 = 721.89 points from the top of the page.
    EXPECT_NEAR(page.second, 90 + 661.89 - 30, 3);
    EXPECT_NE(text.output.find(">1/6</word>"), std::string::npos);
    EXPECT_NE(text.output.find(">6/6</word>"), std::string::npos);

    // The chips: the first colour of page 1 and the last colour, alone on page 6.
    ASSERT_EQ(testutil::run("pdftoppm -r 72 -png " + quote(pdf) + " " + quote(dir / "page")).exitCode, 0);
    // Rendering at 72 dots per inch makes one pixel one point, so the positions measured in the
    // PDF serve directly as pixel coordinates. The file names have a single digit because there
    // are fewer than ten pages.
    const auto first = host::loadDocument(dir / "page-1.png");
    const auto last = host::loadDocument(dir / "page-6.png");
    // Binding the reference to a member of the returned temporary keeps the whole result alive to
    // the end of the test.
    const auto& e0 = common::readSwatchFile(readBytes(acoData("Material-Palette.aco"))).entries;
    // Turns one channel, stored as 0 to 1, into a rounded 0 to 255 value.
    auto at = [](const host::Document& d, int x, int y, int k) { return int(std::lround(d.layers[0].color[k].get(x, y) * 255)); };
    for (int k = 0; k < 3; ++k) {
        // Swatch values are 16-bit, and dividing by 257 brings 65535 to 255. The sampled point
        // lies 20 points across and 12 down in the cell, inside the chip; the tolerance of 2
        // allows for rounding on the way through the PDF.
        EXPECT_NEAR(at(first, 72 + 20, 90 + 12, k), e0[0].values[size_t(k)] / 257, 2) << k;
        EXPECT_NEAR(at(last, 72 + 20, 90 + 12, k), e0[255].values[size_t(k)] / 257, 2) << k;
    }
    // Nothing is drawn in the second cell of the last page.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(at(last, 72 + 20, 90 + 35 + 12, k), 255);
}

TEST(TabloraE2E, AColourDroppedOnAWellBecomesThatColourAndAListsDropNamesTheFirst) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    // The row is clicked first, so that the drop marked as coming from list 2 has a row to take
    // its name from. The second drop states no source and is checked by its numbers only,
    // including the CMYK field that follows from them.
    const auto r = pick(dir, dir / "home",
                        "click tabloraWindow/loadSwatch2\nopen " + acoData("adobe-aco-swatches.aco").string() + "\n"
                        "mouse tabloraWindow/swatch2 down 40 10\nmouse tabloraWindow/swatch2 up 40 10\n"
                        "drop tabloraWindow/origFirstColor 20 20 rgb 212 30 42 from tabloraWindow/swatch2\n"
                        "expect tabloraWindow/colorName \"Hearty Red\"\nexpect tabloraWindow/firstR 212\n"
                        "expect tabloraWindow/firstG 30\n"
                        "drop tabloraWindow/origSecondColor 20 20 rgb 0 0 255\n"
                        "expect tabloraWindow/secondB 255\nexpect tabloraWindow/secondR 0\n"
                        "expect tabloraWindow/secondC 100\n"
                        "click tabloraWindow/okButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The 8-bit colour comes back widened by 257: 212 gives 54484, 30 gives 7710 and 42 gives
    // 10794. The blue put into the second well must not appear, as OK returns the first colour
    // here.
    EXPECT_NE(r.output.find("result: 0\ncolor: rgb:54484,7710,10794,7 (8-bit 212,30,42)"), std::string::npos) << r.output;
}

TEST(TabloraE2E, TheListsContextMenusActOnTheRowRightClickedAndOnNothingBelowTheRows) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    const std::string home = dir / "home";
    // Heights 8, 30 and 52 fall in the first, second and third row, and 200 lies below them. Ink
    // is written into the third row and then the first row is deleted, so Ink ends up as the
    // second of two.
    const auto r = pick(dir, home,
                        "click tabloraWindow/loadSwatch1\nopen " + acoData("adobe-aco-swatches.aco").string() + "\n"
                        "click tabloraWindow/loadSwatch2\nopen " + acoData("nord.aco").string() + "\n"
                        // list 1: the second row taken as the first colour, then the first colour,
                        // retyped, written into the third row
                        "mouse tabloraWindow/swatch1 right 40 30\nchoose menu \"Use as 1st color\"\n"
                        "expect tabloraWindow/colorName \"" + common::readSwatchFile(readBytes(acoData("adobe-aco-swatches.aco"))).entries[1].name + "\"\n"
                        "type tabloraWindow/firstR 1\ntype tabloraWindow/firstG 2\ntype tabloraWindow/firstB 3\n"
                        "type tabloraWindow/colorName Ink\n"
                        "mouse tabloraWindow/swatch1 right 40 52\nchoose menu \"Write 1st color here\"\n"
                        "mouse tabloraWindow/swatch1 right 40 8\nchoose menu Delete\n"
                        // below the last row: nothing is deleted
                        "mouse tabloraWindow/swatch1 right 40 200\nchoose menu Delete\n"
                        "mouse tabloraWindow/swatch2 right 40 8\nchoose menu Delete\n"
                        "click tabloraWindow/cancelButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto f = readBytes(prefsPath(home));
    ASSERT_EQ(f.size(), 3040536u);
    // Three rows less the one deleted. If the Delete below the rows had taken one as well, the
    // count would be 1.
    EXPECT_EQ(word(f, kCount1), 2);
    EXPECT_EQ(pascal(f, row(kList1, 1)), "Ink");
    EXPECT_EQ(quad(f, row(kList1, 1) + 256), 1 * 65535 / 255);
    EXPECT_EQ(quad(f, row(kList1, 1) + 272), 2 * 65535 / 255);
    // One row of the sixteen is gone, and the old second row, nord1, has moved up to the front.
    EXPECT_EQ(word(f, kCount2), 15);
    EXPECT_EQ(pascal(f, row(kList2, 0)), "nord1");
}

TEST(TabloraE2E, AListColourKeepsEverySixteenBitValueAsFirstColourAndThroughDragsBetweenLists) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    const std::string home = dir / "home";
    // Values that single precision turns one lower: 20001 / 65535 x 65535 gave 20000.
    const std::string aco("\x00\x01\x00\x01\x00\x00\x4E\x21\x80\x00\xAF\xC8\x00\x00", 14);  // 20001, 32768, 45000
    std::ofstream(dir / "ink.aco", std::ios::binary) << aco;
    // A press and release on the first row makes it the first colour. The script does this before
    // the drags and again after them, so the colour returned at the end comes from the last copy.
    const std::string pickRow = "mouse tabloraWindow/swatch1 down 40 10\nmouse tabloraWindow/swatch1 up 40 10\n";
    // A drag copies the row, so a move is a drag, a drop into the other list and a Delete on the
    // source's first row. Each list then holds at most this one colour, and the next move has to
    // start from the copy just made.
    auto move = [](const char* from, const char* to) {
        return std::string("mouse tabloraWindow/") + from + " down 40 10\nmouse tabloraWindow/" + from +
               " drag 44 14\nmouse tabloraWindow/" + from + " up 44 14\ndrop tabloraWindow/" + to +
               " 20 10 dragged\nmouse tabloraWindow/" + from + " right 40 8\nchoose menu Delete\n";
    };
    // There and back twice, each time from the copy the last drag made.
    const auto r = pick(dir, home,
                        "click tabloraWindow/loadSwatch1\nopen " + (dir / "ink.aco") + "\n" + pickRow +
                            move("swatch1", "swatch2") + move("swatch2", "swatch1") + move("swatch1", "swatch2") +
                            move("swatch2", "swatch1") + pickRow + "expect tabloraWindow/swatch2 \"\"\n" +
                            "click tabloraWindow/okButton\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The 8-bit numbers are the rounded ones: 20001 / 257 is 77.8 and gives 78, 32768 / 257 is
    // 127.5 and gives 128, and 45000 / 257 is 175.1 and gives 175.
    EXPECT_NE(r.output.find("result: 0\ncolor: rgb:20001,32768,45000,7 (8-bit 78,128,175)"), std::string::npos) << r.output;
    const auto f = readBytes(prefsPath(home));
    ASSERT_EQ(f.size(), 3040536u);
    // An even number of moves ends where it began: one row in list 1, none in list 2.
    ASSERT_EQ(word(f, kCount1), 1);
    EXPECT_EQ(word(f, kCount2), 0);
    EXPECT_EQ(quad(f, row(kList1, 0) + 256), 20001);
    EXPECT_EQ(quad(f, row(kList1, 0) + 272), 32768);
    EXPECT_EQ(quad(f, row(kList1, 0) + 264), 45000);
}

TEST(TabloraE2E, APrintOntoAFullDiskIsToldAndLeavesNoPartOfAFileNorHarmsAnOlderOne) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    // The small disk is mounted for this test alone, which an ordinary user may not do; the test
    // is then skipped.
    testutil::FullDisk disk(dir / "full");
    if (!disk.mounted) GTEST_SKIP() << "mounting a small disk needs root";
    const std::string full = dir / "full";
    // An older print of the list, which a failed print must leave as it was.
    std::ofstream(full + "/list.pdf") << "older";
    // Three prints fail in turn: the list, the gradient chart and, after the switch between the
    // two charts, the tone chart. The list goes to the name of the existing file, the charts to
    // new names.
    const auto r = pick(dir, dir / "home",
                        "click tabloraWindow/loadSwatch1\nopen " + acoData("Material-Palette.aco").string() + "\n"
                        "click tabloraWindow/printFirstSwatch\nclick SwatchPrintOptions/ok\nsave " + full + "/list.pdf\n"
                        "alert ok\n"
                        "click tabloraWindow/printToneOrDegrade\nsave " + full + "/gradient.pdf\nalert OK\n"
                        "click tabloraWindow/toneOrDegrade\n"
                        "click tabloraWindow/printToneOrDegrade\nsave " + full + "/tone.pdf\nalert OK\n"
                        "click tabloraWindow/cancelButton\n");
    // Each print's alert came up and was answered (a script waiting for one that never
    // comes fails the run).
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The exact listing rules out both a partial chart and a temporary file left beside the older
    // print.
    EXPECT_EQ(disk.files(), std::vector<std::string>{"list.pdf"});
    std::ifstream older(full + "/list.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older");
}

// 32,000 characters typed into the first colour's red field key by key: at every key the
// picker reads the number and sets its OK button's colour, and the run takes about the
// memory of one that types three (the button was restyled at every key, 376 MB more under the
// sanitizer).
TEST(TabloraE2E, ALongTextTypedIntoAColourFieldTakesTheMemoryOfAShortOne) {
    if (!ready()) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    // Builds the alphabet over and over, so the field receives letters and no digits.
    std::string letters;
    for (int i = 0; i < 32000; ++i) letters += char('a' + i % 26);
    // Gives each run a script and a home of its own, so the second cannot start from preferences
    // the first has stored. It builds its command itself instead of calling `plughost`, because
    // the peak memory is needed along with the output.
    const auto typed = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / (name + ".play")) << "type tabloraWindow/firstR " << text << "\nclick tabloraWindow/cancelButton\n";
        return testsupport::runMeasured(quote(testutil::plughost()) + " --home " + quote(dir / name) + " --offscreen --plugins " +
                                        quote(testutil::pluginDir()) + " pick Tablora64 --play " + quote(dir / (name + ".play")));
    };
    // The run with three letters measures what the host and the module need anyway; the long one
    // is judged against it and not against a fixed total.
    const auto few = typed("few", "abc"), many = typed("many", letters);
    ASSERT_EQ(few.exitCode, 0) << few.output;
    ASSERT_EQ(many.exitCode, 0) << many.output;
    EXPECT_NE(many.output.find("result: 0"), std::string::npos) << many.output;
    // The allowance is 128 MiB, given in KiB: enough for ordinary variation between runs, yet well
    // below the 376 MB that restyling at every key had cost.
    EXPECT_LE(many.peakKiB, few.peakKiB + 128 * 1024) << "three typed: " << few.peakKiB << " KiB";
}
