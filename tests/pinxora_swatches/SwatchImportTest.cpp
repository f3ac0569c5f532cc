// Swatch files and colour books loaded through the main window's open sheets into the
// record's swatch table: real files of other programs, the host's colour books by host
// version, damaged and oversized files, the undo step of a load, and files the list writes.
#include "SwatchFixture.h"

#include <common/ColorBook.h>
#include <common/SwatchFile.h>

#include <cmath>
#include <cstdio>

namespace {

using namespace swfix;
using swatchtest::Bytes;

struct RealFile {
    const char* file;
    int count;
    Row first, last;
};

TEST_F(Swatches, RealSwatchFilesFillTheListThroughTheSheet) {
    openDesign();
    const RealFile files[] = {
        {"Material-Palette.aco", 256, {"Red 500 - Primary", 62707, 17218, 13878}, {"ffffff", 65535, 65535, 65535}},
        {"Zeldman-v1.aco", 6, {"553300", 21845, 13107, 0}, {"EEEEDD", 61166, 61166, 56797}},
        {"adobe-aco-swatches.aco", 3, {"Hearty Red", 212 * 257, 30 * 257, 42 * 257}, {"Deep Navy", 10280, 20560, 38036}},
        {"arne-v20-16.aco", 16, {}, {}},
        {"emoji-average-colors.gpl.out.aco", 1816, {}, {}},
    };
    for (const RealFile& f : files) {
        SCOPED_TRACE(f.file);
        gMyData->state.selectedSwatch = 3;
        loadThroughSheet(acoData(f.file));
        ASSERT_EQ(int(state().swatchCount), f.count);
        if (!f.first.name.empty()) {
            EXPECT_EQ(row(0), f.first);
            EXPECT_EQ(row(f.count - 1), f.last);
        }
        EXPECT_EQ(px->swatchName->stringValue(), f.file);
        EXPECT_EQ(state().swatchListName.raw(), f.file);
        // The list is as high as its rows, shown from the top, with the first row selected.
        EXPECT_EQ(list()->frame().size.height, f.count * 22.0);
        EXPECT_EQ(px->swatchScrollView->documentVisibleRect().minY(), 0.0);
        EXPECT_EQ(int(state().selectedSwatch), 0);
    }
    // Every name of the emoji file is kept in the record's Mac Roman, at most 255 characters:
    // what Mac Roman lacks shows as '?', never as a cut character.
    for (int i = 0; i < state().swatchCount; ++i) {
        const std::string_view n = state().swatchTable[i].name.raw();
        EXPECT_EQ(tk::utf8ToMacRoman(tk::macRomanToUtf8(n)), n) << i;
    }
    EXPECT_TRUE(alerts.empty()) << alerts.front().message;
}

TEST_F(Swatches, HsbColoursOfAFileAreConvertedByTheHost) {
    openDesign();
    loadThroughSheet(acoData("swatch-hsb.aco"));
    ASSERT_EQ(int(state().swatchCount), 1);
    // That project's own reading of the colour is #5AD1F2.
    const Row r = row(0);
    EXPECT_NEAR(r.red / 256, 0x5A, 2);
    EXPECT_NEAR(r.green / 256, 0xD1, 3);
    EXPECT_NEAR(r.blue / 256, 0xF2, 2);
    EXPECT_EQ(r.red % 256, 0) << "a converted colour behind a version-1 section is stored x 256";
}

// A list written as a swatch file and loaded again is the same list, names and all.
TEST_F(Swatches, AFileTheListWritesLoadsBackTheSameList) {
    openDesign();
    loadThroughSheet(acoData("Material-Palette.aco"));
    std::vector<Row> table = rows();
    table[1].name = "Ros\x8E p\x8Ale";      // Mac Roman: "Rosé pâle"
    table[2].name = std::string(255, 'n');  // the longest name a record holds
    fill(table);
    std::vector<common::SwatchRGB> out;
    for (const Row& r : table) out.push_back({tk::macRomanToUtf8(r.name), r.red, r.green, r.blue});
    const fs::path written = writeTestFile("written.aco", common::writeSwatchFile(out));

    loadThroughSheet(acoData("Zeldman-v1.aco"));
    ASSERT_EQ(int(state().swatchCount), 6);
    loadThroughSheet(written);
    EXPECT_EQ(rows(), table);
}

// A swatch file naming two colours of the host's colour books and an ordinary colour.
std::vector<uint8_t> bookCodedFile() {
    Bytes b;
    b.u16(1).u16(3);
    b.record(0, 1000, 2000, 3000).bookRecord(3, "ABC123").bookRecord(10, "HKS 1X");
    b.u16(2).u16(3);
    b.record(0, 1000, 2000, 3000).name("Plain");
    b.bookRecord(3, "ABC123").name("Book orange");
    b.bookRecord(10, "HKS 1X").name("No HKS book");
    return b.data;
}

TEST_F(Swatches, BookColoursResolveThroughTheBooksOfTheHostVersion) {
    // The same small book in the folder of host version 13 only; an HKS code that follows
    // none of the book patterns names no book.
    const std::vector<uint8_t> book = swatchtest::makeBook(0, {{"ABC123", {255, 128, 0}}, {"HKS 1X", {1, 2, 3}}});
    struct Case {
        int hostVersion;
        Row orange;
    } cases[] = {
        {13, {"Book orange", 255 * 256, 128 * 256, 0}},
        {16, {"Book orange", 0, 0, 0}},  // its own folder has no such book
        {17, {"Book orange", 0, 0, 0}},  // a version with no folder at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostVersion);
        session->options.hostVersion = c.hostVersion;
        openDesign();
        swatchtest::writeFile(bookFolder("Adobe Photoshop CS6") / "PANTONE solid coated.acb", book);
        loadThroughSheet(writeTestFile("coded.aco", bookCodedFile()));
        ASSERT_EQ(int(state().swatchCount), 3);
        EXPECT_EQ(row(0), (Row{"Plain", 1000, 2000, 3000}));
        EXPECT_EQ(row(1), c.orange);
        EXPECT_EQ(row(2), (Row{"No HKS book", 0, 0, 0}));
        close();
    }
}

TEST_F(Swatches, AWholeColourBookLoadsWithItsCodesAsNames) {
    openDesign();
    const int16_t levelsBefore = gProtocolController->undoCount();
    loadThroughSheet(writeTestFile("rgb.acb", swatchtest::makeBook(0, {{"ABC123", {255, 128, 0}}, {"XYZ 9 ", {0, 0, 255}}})),
                     true);
    EXPECT_EQ(rows(), (std::vector<Row>{{"ABC123", 65280, 32768, 0}, {"XYZ 9 ", 0, 0, 65280}}));
    EXPECT_EQ(px->swatchName->stringValue(), "rgb.acb");
    EXPECT_EQ(gProtocolController->undoCount(), levelsBefore) << "a colour book records no undo step";

    // CMYK and Lab books go through the host's conversion, x 256.
    int16_t cmyk[4] = {10, 200, 30, 40};
    ASSERT_EQ(px->convertColor(2, 0, cmyk), 0);
    int16_t lab[4] = {150, 100, 160, 0};
    ASSERT_EQ(px->convertColor(3, 0, lab), 0);
    loadThroughSheet(writeTestFile("cmyk.acb", swatchtest::makeBook(2, {{"CMYK01", {10, 200, 30, 40}}})), true);
    EXPECT_EQ(row(0), (Row{"CMYK01", uint16_t(cmyk[0] * 256), uint16_t(cmyk[1] * 256), uint16_t(cmyk[2] * 256)}));
    loadThroughSheet(writeTestFile("lab.acb", swatchtest::makeBook(7, {{"LAB001", {150, 100, 160}}})), true);
    EXPECT_EQ(row(0), (Row{"LAB001", uint16_t(lab[0] * 256), uint16_t(lab[1] * 256), uint16_t(lab[2] * 256)}));

    // A book in a colour space that cannot be read leaves the list and says so.
    alerts.clear();
    loadThroughSheet(writeTestFile("odd.acb", swatchtest::makeBook(5, {{"ODD001", {1, 2, 3}}})), true);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(row(0).name, "LAB001");
    EXPECT_EQ(px->swatchName->stringValue(), "lab.acb");
}

TEST_F(Swatches, DamagedFilesLoadWhatIsWholeOrLeaveTheList) {
    openDesign();
    loadThroughSheet(acoData("Zeldman-v1.aco"));
    const std::vector<Row> zeldman = rows();

    Bytes twoOfThree;
    twoOfThree.u16(2).u16(3).record(0, 1, 2, 3).name("One").record(0, 4, 5, 6).name("Two").record(0, 7, 8, 9).u32(40);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {
        {"version 3", Bytes().u16(3).u16(2).record(0, 1, 2, 3).data, false},
        {"two bytes", Bytes().u16(1).data, false},
        {"an empty file", {}, false},
        {"a version-2 file cut inside its third name", twoOfThree.data, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill(zeldman);
        px->swatchName->setStringValue("Zeldman-v1.aco");
        alerts.clear();
        loadThroughSheet(writeTestFile("damaged.aco", c.bytes));
        ASSERT_EQ(alerts.size(), 1u) << "the designer is told";
        EXPECT_FALSE(alerts[0].message.empty());
        if (c.loads) {
            EXPECT_EQ(rows(), (std::vector<Row>{{"One", 1, 2, 3}, {"Two", 4, 5, 6}}));
            EXPECT_EQ(px->swatchName->stringValue(), "damaged.aco");
        } else {
            EXPECT_EQ(rows(), zeldman) << "the list that was there is kept";
            EXPECT_EQ(px->swatchName->stringValue(), "Zeldman-v1.aco");
        }
    }
    // Fourteen bytes claiming 65,535 colours: damaged, not too many; its one colour loads.
    alerts.clear();
    loadThroughSheet(writeTestFile("short.aco", Bytes().u16(1).u16(65535).record(0, 65535, 32768, 0).data));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "The swatch file is damaged: it claims 65535 colours but holds only 1.");
    EXPECT_EQ(rows(), (std::vector<Row>{{"FF8000", 65535, 32768, 0}}));
    // A file that is not there at all.
    alerts.clear();
    EXPECT_FALSE(px->loadSwatchFile((home / "missing.aco").string()));
    EXPECT_EQ(alerts.size(), 1u);
}

// Swatch exchange files and palettes of other programs load through the same sheet as the
// version-2 swatch file of their colours, conversions by the host included.
TEST_F(Swatches, ExchangeFilesAndPalettesLoadAsTheSwatchFileOfTheirColours) {
    openDesign();
    const fs::path data = fs::path(acoData("x")).parent_path().parent_path() / "ase-gpl";
    loadThroughSheet(data / "palette_simple.ase");
    EXPECT_EQ(px->swatchName->stringValue(), "palette_simple.ase");
    const std::vector<Row> ase = rows();
    loadThroughSheet(writeTestFile("same.aco", swatchtest::paletteSimpleAsAco()));
    EXPECT_EQ(ase, rows());
    ASSERT_EQ(ase.size(), 3u);
    EXPECT_NE(ase[1], (Row{"Greenville CMYK", 0, 0, 0})) << "converted by the host";

    loadThroughSheet(data / "Default.gpl");
    ASSERT_EQ(int(state().swatchCount), 23);
    EXPECT_EQ(row(0), (Row{"Red", 65535, 0, 0}));
    EXPECT_EQ(row(22), (Row{"White", 65535, 65535, 65535}));
    EXPECT_TRUE(alerts.empty()) << alerts.front().message;

    loadThroughSheet(data / "unsupported_version.ase");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "The swatch exchange file has version 0.1; only version 1 can be read.");
    EXPECT_EQ(px->swatchName->stringValue(), "Default.gpl") << "the list that was there is kept";
}

TEST_F(Swatches, ALongListIsHeldToFiveThousandWithTheAlert) {
    openDesign();
    Bytes b;
    b.u16(2).u16(6000);
    for (int i = 0; i < 6000; ++i) b.record(0, uint16_t(i), 0, 0).name("n" + std::to_string(i));
    loadThroughSheet(writeTestFile("long.aco", b.data));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "A Swatch list has a maximum of 5000 colors. ");
    EXPECT_EQ(alerts[0].informative, "6000 colors in list ");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"ok"});
    ASSERT_EQ(int(state().swatchCount), 5000);
    EXPECT_EQ(row(4999), (Row{"n4999", 4999, 0, 0}));
    EXPECT_EQ(list()->frame().size.height, 5000 * 22.0);

    // A colour book beyond the list's room says so the same way.
    std::vector<swatchtest::BookColor> colours;
    for (int i = 0; i < 5001; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "B%05d", i);
        colours.push_back({code, {uint8_t(i), 0, 0}});
    }
    alerts.clear();
    loadThroughSheet(writeTestFile("big.acb", swatchtest::makeBook(0, colours)), true);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].informative, "5001 colors in list ");
    ASSERT_EQ(int(state().swatchCount), 5000);
    EXPECT_EQ(row(4999).name, "B04999");
}

TEST_F(Swatches, ALoadIsOneUndoStepAndACancelledSheetChangesNothing) {
    openDesign();
    loadThroughSheet(acoData("Zeldman-v1.aco"));
    const std::vector<Row> zeldman = rows();
    const int16_t steps = gProtocolController->undoCount();

    chooseInSheet("open cancel");
    EXPECT_EQ(gProtocolController->undoCount(), steps + 1) << "the step is recorded before the sheet";
    px->doUndo();
    EXPECT_EQ(rows(), zeldman);

    loadThroughSheet(acoData("Material-Palette.aco"));
    ASSERT_EQ(int(state().swatchCount), 256);
    px->doUndo();
    EXPECT_EQ(rows(), zeldman);
    // The list follows the restored count once it has been drawn.
    list()->display();
    ASSERT_TRUE(tk::runUntil([&] { return list()->frame().size.height == 6 * 22.0; }, 2000));
    px->doRedo();
    EXPECT_EQ(int(state().swatchCount), 256);
    EXPECT_EQ(row(0).name, "Red 500 - Primary");
}

}  // namespace
