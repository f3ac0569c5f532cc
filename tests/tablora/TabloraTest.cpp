// The block and its preferences file, the entry's colour in and out, the fields, undo and
// the loads.
#include "TabloraFixture.h"

#include "Palette.h"
#include "SwatchPrint.h"
#include "TabloraPrefs.h"

#include <common/SupportFiles.h>
#include <toolkit/Controls.h>
#include <toolkit/Printing.h>
#include <toolkit/Timer.h>

#include "SwatchBytes.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Offset of a field from the start of the block, taken from the two addresses. The field must be
// passed by reference from that same block; a copy would give a meaningless number.
template <class T>
size_t at(const TabloraGlobals& g, const T& field) {
    return size_t(reinterpret_cast<const uint8_t*>(&field) - reinterpret_cast<const uint8_t*>(&g));
}

// Despite the name of the function called, the result is the path of the file itself. It is
// dereferenced without a check, so call this only while the fixture's home is set up.
std::string prefsFile() { return *common::applicationDataDirectory(kTabloraPrefsFile); }

}  // namespace

// Pins the byte offsets of the preferences file. Moving, resizing or reordering a field breaks
// this test, and it would also make files already saved read back wrongly.
TEST_F(TabloraFixture, TheBlockAndItsFileHoldEachFieldWhereTheLayoutSays) {
    TabloraGlobals& g = *gData;
    setRow(g.list1, 1, "Ochre", 0x0102, 0x0304, 0x0506);
    g.list1[1].PRed = 0x0708;
    g.list1[1].MinRGB = 0x090A;
    g.count1 = 2;
    g.count2 = 0x0203;
    g.name2.setRaw("List two");
    g.whichColor = 1;
    g.undoLevels = 20;
    const std::vector<uint8_t> f = tabloraPrefsImage(g);
    // The image has a fixed size whatever the counts say: both lists are written with all their
    // 5000 rows.
    ASSERT_EQ(f.size(), 3040536u);
    // Six bytes stand in front of list 1, and a row takes 304 bytes.
    const size_t e = 6 + 304;  // list 1, row 1, in the file
    EXPECT_EQ(f[e], 5);
    EXPECT_EQ(std::string(f.begin() + e + 1, f.begin() + e + 6), "Ochre");
    // The name fills the first 256 bytes of a row, its length byte included; the components follow
    // at steps of 8.
    EXPECT_EQ(f[e + 256], 0x02);  // SRed, little-endian
    EXPECT_EQ(f[e + 257], 0x01);
    EXPECT_EQ(f[e + 264], 0x06);  // SBlue before SGreen
    EXPECT_EQ(f[e + 272], 0x04);
    EXPECT_EQ(f[e + 280], 0x08);
    EXPECT_EQ(f[e + 296], 0x0A);
    // The counts come directly behind both lists: 6 + 2 * 5000 * 304 = 3040006.
    EXPECT_EQ(f[3040006], 2);
    EXPECT_EQ(f[3040008], 0x03);
    EXPECT_EQ(f[3040009], 0x02);
    // The length byte of name2, for the 8 characters of "List two".
    EXPECT_EQ(f[3040266], 8);
    EXPECT_EQ(f[3040528], 1);
    EXPECT_EQ(f[3040530], 20);
    // The file image begins 1042 bytes into the block, so that much is taken off a block offset to
    // get a file offset. List 2 starts at 6 + 5000 * 304 = 1520006.
    EXPECT_EQ(at(g, g.list2[3]) - 1042, 1520006u + 3 * 304);
}

// Loads files made by hand and checks what the block holds afterwards: counts are held to 0..5000,
// and a which-colour word other than 0 or 1 becomes 0.
TEST_F(TabloraFixture, APreferencesFileIsCopiedOverTheBlockAndWhatCameInIsHeldToItsRanges) {
    struct Case {
        const char* what;
        size_t size;
        int16_t count1, count2, which;
        int16_t wantCount1, wantCount2, wantWhich;
    };
    const Case cases[] = {
        {"standard", 3040536, 12, 5000, 1, 12, 5000, 1},
        {"counts past the lists", 3040536, 6000, -3, 0, 5000, 0, 0},
        {"a which-colour word of neither colour", 3040536, 1, 1, 7, 1, 1, 0},
        {"longer than the image", 3040536 + 100, 3, 4, 1, 3, 4, 1},
    };
    for (const Case& k : cases) {
        TabloraGlobals& g = *gData;
        std::memset(&g, 0, sizeof g);
        // Marks the bytes that are not part of the file, so that a load copying to the wrong place
        // shows.
        std::memset(g.reserved, 0x5A, sizeof g.reserved);
        // The filler makes every byte not set by put() recognisable; the check of tail below
        // relies on it to show that the copy reached the end of the image.
        std::vector<uint8_t> file(k.size, 0xEE);
        auto put = [&](size_t off, int16_t v) { std::memcpy(&file[off], &v, 2); };
        put(3040006, k.count1);
        put(3040008, k.count2);
        put(3040528, k.which);
        loadTabloraPrefsImage(g, file);
        EXPECT_EQ(g.count1, k.wantCount1) << k.what;
        EXPECT_EQ(g.count2, k.wantCount2) << k.what;
        EXPECT_EQ(g.whichColor, k.wantWhich) << k.what;
        EXPECT_EQ(g.reserved[0], 0x5A) << k.what << ": the bytes in front stay";
        EXPECT_EQ(g.tail[1], 0xEE) << k.what;
    }
    // A short file replaces what it holds and leaves the rest.
    TabloraGlobals& g = *gData;
    std::memset(&g, 0, sizeof g);
    g.count1 = 7;
    // Six bytes in front of list 1, then a length of 3 and its text. The file ends there, long
    // before the counts, so count1 must keep its 7.
    const std::vector<uint8_t> shortFile = {1, 2, 3, 4, 5, 6, 3, 'a', 'b', 'c'};
    loadTabloraPrefsImage(g, shortFile);
    EXPECT_EQ(g.list1[0].Namen.raw(), "abc");
    EXPECT_EQ(g.count1, 7);
}

TEST_F(TabloraFixture, TheListsCountsNamesAndChoiceComeBackFromTheFileAtTheNextPick) {
    setRow(gData->list1, 0, "Sage", 30000, 40000, 20000);
    gData->count1 = 1;
    gData->name1.setRaw(std::string(255, 'n'));
    gData->count2 = 0;
    gData->name2.setRaw("kept.aco");
    gData->whichColor = 1;
    open();
    EXPECT_EQ(c().swatch1Name->stringValue(), "") << "a pick starts with the names emptied";
    // Opening has just emptied both names, so they are set again before saving; otherwise the file
    // would hold empty ones.
    gData->name1.setRaw(std::string(255, 'n'));
    gData->name2.setRaw("kept.aco");
    c().savePrefs();
    ASSERT_EQ(std::filesystem::file_size(prefsFile()), 3040536u);

    // Clears the block so that whatever the next pick shows can only have come from the file.
    std::memset(gData, 0, sizeof(TabloraGlobals));
    open();
    EXPECT_EQ(c().swatch1->getNumberOfColors(), 1);
    EXPECT_EQ(c().swatch1Name->stringValue(), std::string(255, 'n')) << "a name of 255 characters, read by its length";
    EXPECT_EQ(c().swatch2Name->stringValue(), "kept.aco") << "an empty list still shows its name";
    // The saved whichColor of 1 stands for the second colour; a zeroed block gives the first, as
    // the last check shows.
    EXPECT_EQ(c().okButton->title(), "Use 2nd color");
    EXPECT_EQ(c().colorName->stringValue(), "Sage");

    // Option held at opening: no load.
    std::memset(gData, 0, sizeof(TabloraGlobals));
    tk::holdModifiers(tk::OptionKey);
    open();
    // Releases the key at once, or the pickers opened by later tests in this process would skip
    // their load too.
    tk::holdModifiers(0);
    EXPECT_EQ(c().swatch1->getNumberOfColors(), 0);
    EXPECT_EQ(c().okButton->title(), "Use 1st color");
}

TEST_F(TabloraFixture, TheIncomingColourIsTakenInItsSpaceAndOnlyOKMakesTheRecordRGB) {
    PickerRecord rec{};
    rec.pickParms.sourceSpace = plugIncolorServicesRGBSpace;
    rec.pickParms.resultSpace = plugIncolorServicesChosenSpace;
    const uint16_t orange[4] = {65535, 32768, 0, 7};
    std::memcpy(rec.pickParms.colorComponents, orange, sizeof orange);
    open(&rec);
    // A component is read by its high byte: 32768 is 0x8000, which gives 128 of 255.
    EXPECT_EQ(c().getSecondColor(), tk::Color::rgb(1.0, 128 / 255.0, 0.0));
    EXPECT_EQ(c().secondG->stringValue(), "128");
    c().cancelPressed();
    EXPECT_EQ(rec.pickParms.resultSpace, plugIncolorServicesChosenSpace) << "Cancel leaves the record as given";
    EXPECT_EQ(rec.pickParms.colorComponents[1], 32768);

    // HSB: the hue is 0..359 as it stands (200 degrees is a blue), the rest by its high byte.
    rec.pickParms.sourceSpace = plugIncolorServicesHSBSpace;
    const uint16_t hsb[4] = {200, 65535, 65535, 0};
    std::memcpy(rec.pickParms.colorComponents, hsb, sizeof hsb);
    open(&rec);
    EXPECT_NEAR(c().getSecondColor().hue() * 360, 200, 1.5);
    // At full saturation and brightness a hue of 200 degrees has blue as its largest component, so
    // blue must be close to 1.
    EXPECT_GT(c().getSecondColor().blue, 0.99);

    // OK with the first colour (1.0, 0.5, 0.0) typed in.
    c().firstR->typeText("255");
    c().firstG->typeText("127.5");
    c().firstB->typeText("0");
    c().okPressed();
    EXPECT_EQ(rec.pickParms.resultSpace, plugIncolorServicesRGBSpace);
    EXPECT_EQ(rec.pickParms.colorComponents[0], 65535);
    // 127.5 / 255 is 0.5, and 0.5 * 65535 = 32767.5 loses its fraction on the way to the record.
    EXPECT_EQ(rec.pickParms.colorComponents[1], 32767);
    EXPECT_EQ(rec.pickParms.colorComponents[2], 0);
    EXPECT_EQ(rec.pickParms.colorComponents[3], 0) << "component 3 as the host gave it";
}

TEST_F(TabloraFixture, TypedValuesAreHeldToTheirRanges) {
    open();
    c().firstR->typeText("300");
    EXPECT_EQ(c().getFirstColor().red, 1.0);
    EXPECT_EQ(c().firstR->stringValue(), "255") << "shown held once editing ends";
    // Cyan is held down to 100 and magenta up to 0. With yellow and black at 0, that leaves no red
    // and full green.
    c().firstC->typeText("150");
    c().firstM->typeText("-20");
    c().firstY->typeText("0");
    c().firstK->typeText("0");
    EXPECT_EQ(c().firstC->stringValue(), "100");
    EXPECT_EQ(c().firstM->stringValue(), "0");
    EXPECT_EQ(c().firstR->stringValue(), "0") << "full cyan";
    EXPECT_EQ(c().firstG->stringValue(), "255");
    // Typed RGB of the second colour goes through its brightness and comes back as typed,
    // keystroke by keystroke.
    c().secondR->typeText("10");
    c().secondG->typeText("128");
    c().secondB->typeText("200");
    // Each field is read after all three were typed, so a conversion that drifted by one on a
    // later keystroke would show in the earlier fields.
    EXPECT_EQ(c().secondR->stringValue(), "10");
    EXPECT_EQ(c().secondG->stringValue(), "128");
    EXPECT_EQ(c().secondB->stringValue(), "200");
    EXPECT_EQ(c().getSecondColor().blue255(), 200);
}

TEST_F(TabloraFixture, TheNearestSwatchOfListOneFollowsTheSecondColourAndAnEmptyListShowsNone) {
    open();
    EXPECT_EQ(c().nearName->stringValue(), "");
    // These are the components the first colour has in a new picker; the same values are expected
    // again after the stale row below.
    EXPECT_EQ(c().getFirstColor(), tk::Color::rgb(0.9, 0.3, 0.1)) << "list 1 empty: the first colour stays";
    setRow(gData->list1, 0, "Leaf", 0, 40000, 0);
    setRow(gData->list1, 1, "Sky", 20000, 40000, 60000);
    c().swatch1->setNumberOfColors(2);
    // Close to row "Sky": its 16-bit components divided by 256 are about 78, 156 and 234. "Leaf"
    // has no red or blue and lies much farther off.
    c().secondR->typeText("78");
    c().secondG->typeText("156");
    c().secondB->typeText("235");
    EXPECT_EQ(c().nearName->stringValue(), "Sky");
    EXPECT_GT(c().baterieSwatch->doubleValue(), 0);
    // The list has two rows, so row 5 must change nothing. A valid row, as in the next call, sets
    // the colour and puts the row's name in the text field.
    c().setFirstColor(c().swatch1, 5);  // a stale row
    EXPECT_EQ(c().getFirstColor(), tk::Color::rgb(0.9, 0.3, 0.1));
    c().setFirstColor(c().swatch1, 0);
    EXPECT_EQ(c().colorName->stringValue(), "Leaf");
}

// The rows and the name are written straight into the block and take no undo step. The clear is
// therefore the only step, and one undo must leave the undo button disabled.
TEST_F(TabloraFixture, UndoBringsAClearedListBackAndRedoClearsItAgain) {
    open();
    setRow(gData->list1, 0, "A", 1, 2, 3);
    setRow(gData->list1, 1, "B", 4, 5, 6);
    c().swatch1->setNumberOfColors(2);
    gData->name1.setRaw("two.aco");
    c().killSwatch(1);
    EXPECT_EQ(c().swatch1->getNumberOfColors(), 0);
    EXPECT_TRUE(c().undoButton->isEnabled());
    c().doUndo();
    EXPECT_EQ(c().swatch1->getNumberOfColors(), 2);
    // The step holds the list's name as well as its rows, so both come back together.
    EXPECT_EQ(c().swatch1Name->stringValue(), "two.aco");
    EXPECT_FALSE(c().undoButton->isEnabled());
    EXPECT_TRUE(c().redoButton->isEnabled());
    c().doRedo();
    EXPECT_EQ(c().swatch1->getNumberOfColors(), 0) << "the redone clear is empty again";
    EXPECT_FALSE(c().redoButton->isEnabled());

    // A drop undone and redone.
    c().swatch1->setNumberOfColors(2);
    tk::dropColor(*c().swatch1, {40, 10}, tk::Color::rgb(0.5, 0.5, 0.5), "Grey");
    EXPECT_EQ(c().swatch1->getNumberOfColors(), 3);
    c().doUndo();
    EXPECT_EQ(c().swatch1->getNumberOfColors(), 2);
    c().doRedo();
    EXPECT_EQ(c().swatch1->getNumberOfColors(), 3);
    // y 10 lies in row 0, so the drop is inserted in front of the two rows, and redo must put it
    // back in that same place.
    EXPECT_EQ(c().swatch1->rowName(0), "Grey");
}

TEST_F(TabloraFixture, ALoadTakesTwoStepsEvenWhenCancelledAndABookImportNone) {
    open();
    c().loadSwatch(2);
    // Two steps are counted for one load, so it takes two undos to get back: after the first the
    // button is still enabled.
    EXPECT_EQ(c().protocol()->undoCount(), 2);
    c().doUndo();
    EXPECT_TRUE(c().undoButton->isEnabled());
    c().doUndo();
    EXPECT_FALSE(c().undoButton->isEnabled());

    using swatchtest::makeBook;
    const auto book = makeBook(0, {{"AB0001", {255, 0, 0}, "r"}, {"AB0002", {0, 0, 255}, "b"}});
    swatchtest::writeFile(home_.path() / "two.acb", book);
    const int16_t before = c().protocol()->undoCount();
    ASSERT_TRUE(c().loadColorBookFile((home_.path() / "two.acb").string()));
    // The import replaced list 1 without adding a step, so undo does not bring the former rows
    // back.
    EXPECT_EQ(c().protocol()->undoCount(), before);
    EXPECT_EQ(c().swatch1->getNumberOfColors(), 2);
    EXPECT_EQ(c().swatch1->rowName(1), "AB0002");
    // A book's 8-bit component becomes the high byte and the low byte stays 0: full blue is 65280,
    // not 65535.
    EXPECT_EQ(c().swatch1->rowColor(1).blue, 255 * 256);
    // The count in the block must follow the view's, because the block is what gets saved.
    EXPECT_EQ(gData->count1, 2);
    EXPECT_EQ(c().swatch1Name->stringValue(), "two.acb");
}

// The loader reports failure only when no entry could be read. With at least one whole entry it
// loads that, returns true and raises an alert about the rest.
TEST_F(TabloraFixture, ADamagedFileLoadsItsWholeEntriesOrNothingAndSaysSo) {
    open();
    setRow(gData->list2, 0, "Old", 1, 1, 1);
    c().swatch2->setNumberOfColors(1);
    gData->name2.setRaw("old.aco");
    FCOStruct* rows = gData->list2;

    // Two bytes: nothing, the list and its name stay.
    swatchtest::writeFile(home_.path() / "bad.aco", {0, 1});
    EXPECT_FALSE(c().loadSwatchFile((home_.path() / "bad.aco").string(), rows, c().swatch2, 0));
    EXPECT_EQ(c().swatch2->getNumberOfColors(), 1);
    EXPECT_EQ(swatchNameText(gData->name2), "old.aco");
    ASSERT_EQ(alerts.size(), 1u);

    // Three records said, one there: that one, and an alert.
    swatchtest::Bytes cut;
    cut.u16(1).u16(3).record(0, 65535, 0, 0);
    // One byte of a second record: a partial entry must be dropped, not filled up.
    cut.data.push_back(0);
    swatchtest::writeFile(home_.path() / "cut.aco", cut.data);
    alerts.clear();
    EXPECT_TRUE(c().loadSwatchFile((home_.path() / "cut.aco").string(), rows, c().swatch2, 0));
    EXPECT_EQ(c().swatch2->getNumberOfColors(), 1);
    // Version 1 of the format carries no names, so the row is named after its colour in hex.
    EXPECT_EQ(c().swatch2->rowName(0), "FF0000");
    EXPECT_EQ(alerts.size(), 1u);

    // Fourteen bytes claiming 65,535 colours are damaged, not too many for the list.
    swatchtest::writeFile(home_.path() / "short.aco", swatchtest::Bytes().u16(1).u16(65535).record(0, 65535, 32768, 0).data);
    alerts.clear();
    EXPECT_TRUE(c().loadSwatchFile((home_.path() / "short.aco").string(), rows, c().swatch2, 0));
    // The file is 2 + 2 + 10 bytes long. The claim is checked against the bytes present before the
    // list's limit, so the single alert speaks of damage and not of the maximum of 5000.
    EXPECT_EQ(c().swatch2->getNumberOfColors(), 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "The swatch file is damaged: it claims 65535 colours but holds only 1.|"
                         "The colours that could be read were loaded.");

    // An append gets the room left, after the limit alert.
    swatchtest::Bytes thirty;
    thirty.u16(1).u16(30);
    for (int i = 0; i < 30; ++i) thirty.record(0, uint16_t(i * 100), 0, 0);
    swatchtest::writeFile(home_.path() / "thirty.aco", thirty.data);
    // The last argument of the load is the row where it starts writing: 0 replaces the list, and
    // the current count, 4990 here, appends to it.
    c().swatch2->setNumberOfColors(4990);
    alerts.clear();
    EXPECT_TRUE(c().loadSwatchFile((home_.path() / "thirty.aco").string(), rows, c().swatch2, 4990));
    EXPECT_EQ(c().swatch2->getNumberOfColors(), 5000);
    EXPECT_EQ(gData->count2, 5000);
    ASSERT_FALSE(alerts.empty());
    // The alert gives the total that was asked for: 4990 + 30 = 5020.
    EXPECT_EQ(alerts[0], "A Swatch list has a maximum of 5000 colors. |5020 colors in list ");
    // Ten rows were free, so the last one taken is entry 9 of the file, with red 9 * 100.
    EXPECT_EQ(c().swatch2->rowColor(4999).red, 900);
}

TEST(SwatchPrintLayout, PagesColumnsAndRowsAsTheArithmeticGives) {
    struct Case {
        double w, h;
        int16_t size;
        int count, columns, rows, pages;
    };
    // A page holds columns * rows cells, and pages is the whole quotient plus one: 150 / (3 * 19)
    // gives 2 + 1 = 3, and 84 / (4 * 21) gives 1 + 1 = 2. When columns or rows are 0 there is
    // nothing to divide by, and pages is 0.
    const Case cases[] = {
        {500, 700, 0, 150, 3, 19, 3},
        {559, 770, 0, 100, 4, 21, 2},
        {559, 770, 0, 84, 4, 21, 2},
        {451.28, 661.89, 0, 5000, 3, 17, 99},
        {451.28, 661.89, 2, 10, 2, 9, 1},
        {100, 700, 0, 10, 0, 19, 0},
        {500, 40, 1, 10, 3, 0, 0},
    };
    for (const Case& k : cases) {
        const SwatchPrintLayout l = swatchPrintLayout({k.w, k.h}, k.size, k.count);
        EXPECT_EQ(l.columns, k.columns) << k.w << "x" << k.h;
        EXPECT_EQ(l.rows, k.rows) << k.w << "x" << k.h;
        EXPECT_EQ(l.pages, k.pages) << k.w << "x" << k.h;
        EXPECT_EQ(l.fits(), k.columns > 0 && k.rows > 0);
    }
}

TEST_F(TabloraFixture, APageWithNoRoomForACellPrintsNothingAndSaysSo) {
    open();
    setRow(gData->list1, 0, "A", 1, 2, 3);
    c().swatch1->setNumberOfColors(1);
    tk::PrintInfo& info = tk::PrintInfo::shared();
    // The print settings are shared by the whole process. The copy is put back before the
    // assertions, because a failing ASSERT returns at once and would leave the wide margins to
    // later tests.
    const tk::PrintInfo kept = info;
    // The two margins take 520 points. On a page 595 wide that leaves 75, and the layout table
    // gives no column even at 100.
    info.setLeftMargin(260);
    info.setRightMargin(260);
    // The options dialog runs modally: close it from the run loop.
    tk::Timer::scheduled(0.05, [](tk::Timer&) { tk::stopModalWithCode(1); });
    // This call does not return until the dialog closes, so the timer that closes it has to be
    // scheduled beforehand.
    c().printSwatch(1);
    info = kept;
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, 34), "The page is too small for one swat");
}

// Uses no fixture, so there is no block at the start and the entry point has to deal with that
// itself.
TEST(TabloraEntry, APickWithoutABlockIsOutOfMemoryAndSelectorZeroTouchesNothing) {
    int16_t result = 5;
    AboutRecord about{};
    intptr_t slot = 0;
    gData = nullptr;
    TabloraMain(pickerSelectorAbout, &about, &slot, &result);
    // The 5 was set beforehand only to show that the About selector does not write to the result.
    EXPECT_EQ(result, 5);
    EXPECT_EQ(gData, nullptr);

    PickerRecord rec{};  // no handle procedures: the block cannot be had
    TabloraMain(pickerSelectorPick, &rec, &slot, &result);
    EXPECT_EQ(result, kTabloraNoMemory);
    EXPECT_EQ(slot, 0);
}

// The conversion works in place on four components, and the first argument picks the source mode.
// The fourth component is passed through unchanged.
TEST(TabloraEntry, ModeToRGBRescalesToTheHostsRanges) {
    // As int16_t, 65535 is -1; the conversion must read it as unsigned to reach the top of the
    // range.
    int16_t hsb[4] = {int16_t(65535u), int16_t(65535u), 0, 9};
    ModeToRGB(1, hsb);
    EXPECT_EQ(hsb[0], 359);
    EXPECT_EQ(hsb[1], 255);
    EXPECT_EQ(hsb[3], 9);
    // The first component runs from 0 to 10000, the other two from -12800 to 12700. Each is spread
    // over 0..255: (12700 + 12800) / 100 = 255.
    int16_t lab[4] = {10000, -12800, 12700, 0};
    ModeToRGB(3, lab);
    EXPECT_EQ(lab[0], 255);
    EXPECT_EQ(lab[1], 0);
    EXPECT_EQ(lab[2], 255);
}

TEST_F(TabloraFixture, PreferencesThatCannotBeWrittenAreToldOnceAPick) {
    open();
    const std::filesystem::path file = prefsFile();
    std::filesystem::remove(file);
    // A file cannot be opened for writing where a folder has its name, so both saves fail,
    // whatever rights the user running the test has.
    std::filesystem::create_directory(file);  // a folder where the file should go
    c().savePrefs();
    c().savePrefs();
    // Two failed saves within one pick, but only the first is reported.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, 30), "The picker's lists could not b");
    std::filesystem::remove(file);
}
