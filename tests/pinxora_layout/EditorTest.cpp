// The layout editor: selection and tools, switches, units, the stamp, the page files it
// writes and reads (and refuses), and the template at opening and closing.
#include "LayoutFixture.h"

#include <pisupport/Support.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using lfix::Layout;
namespace fs = std::filesystem;

// The item selected first, text1, is the reference: each tool changes only text2, and the buttons
// follow the number of selected items. A first argument of 0 starts a selection; 1 adds an item,
// or takes out one that is already in it.
TEST_F(Layout, SelectionAndTools) {
    openReduced();
    openEditor();
    movingText *a = ed->text1, *b = ed->text2, *n = ed->name;
    a->setFrame({10, 300, 200, 30});
    b->setFrame({40, 200, 100, 20});
    ed->setSelectedField(0, a);
    // A single item has nothing to line up with, so the button is enabled only once a second text
    // is selected.
    EXPECT_FALSE(ed->alignLeftButon->isEnabled());
    ed->setSelectedField(1, b);
    EXPECT_TRUE(ed->alignLeftButon->isEnabled());
    // A card template while page texts are selected: nothing changes.
    ed->setSelectedField(1, n);
    EXPECT_EQ(ed->selection(), (std::vector<tk::View*>{a, b}));

    // Expected frames of text2, worked out from text1, which spans x 10 to 210 and y 300 to 330.
    // Right edges: 210 - 100 = 110. Horizontal centres: 110 - 50 = 60. Vertical centres: 315 - 10
    // = 305. The two distribute tools give text2 the width (200) or the height (30) of text1 and
    // leave its origin alone.
    struct Case {
        void (NewLayoutController::*tool)();
        tk::Rect b;
    } cases[] = {
        {&NewLayoutController::allignLeft, {10, 200, 100, 20}},
        {&NewLayoutController::allignRight, {110, 200, 100, 20}},
        {&NewLayoutController::allignTop, {40, 300, 100, 20}},     // lower edges line up
        {&NewLayoutController::allignBottom, {40, 310, 100, 20}},  // upper edges line up
        {&NewLayoutController::centerH, {60, 200, 100, 20}},
        {&NewLayoutController::centerV, {40, 305, 100, 20}},
        {&NewLayoutController::distributeH, {40, 200, 200, 20}},
        {&NewLayoutController::distributeV, {40, 200, 100, 30}},
    };
    for (const Case& c : cases) {
        // Every tool starts from the same frame; otherwise the result of the one before would
        // carry over into the expected numbers.
        b->setFrame({40, 200, 100, 20});
        (ed.get()->*c.tool)();
        EXPECT_EQ(b->frame(), c.b);
        EXPECT_EQ(a->frame(), tk::Rect(10, 300, 200, 30));
    }
    // Shift-clicking a selected item takes it out again.
    ed->setSelectedField(1, a);
    EXPECT_EQ(ed->selection(), std::vector<tk::View*>{b});
    EXPECT_FALSE(ed->distributeVButon->isEnabled());
}

// An item's hidden flag and its checkbox are separate states. A click goes from the checkbox to
// the item; setControls goes the other way and sets the checkboxes from the items.
TEST_F(Layout, SwitchesAndControls) {
    openReduced();
    openEditor();
    ed->text1check->performClick();  // on -> off
    EXPECT_TRUE(ed->text1->isHidden());
    ed->RGBcheck->performClick();
    EXPECT_TRUE(ed->RGB->isHidden());
    // The copies take the template's hidden flag in setCopyFields. Copies lie in rows of four, so
    // index 2 is the RGB text of the first copy row.
    ed->swatch->setCopyFields();
    EXPECT_TRUE(ed->swatch->copyObjects[2]->isHidden());
    // Hidden directly, without a click, so logocheck can reach 0 only through setControls.
    ed->logo->setHidden(true);
    ed->setControls();
    EXPECT_EQ(ed->logocheck->state(), 0);
    EXPECT_EQ(ed->text1check->state(), 0);
    EXPECT_EQ(ed->text2check->state(), 1);
}

TEST_F(Layout, UnitsFromTheResolution) {
    openReduced();
    // The host gives the resolution as a 16.16 fixed-point number, hence the shift.
    gFilterRecord->imageHRes = 300 << 16;
    openEditor();
    ed->contentView->setFrame({20, 24, 2480, 792});
    ed->popUnit->selectItem(0);
    ed->setUnits();
    // 2480 pixels / 300 per inch x 2.54 = 20.997 cm.
    EXPECT_NEAR(ed->pageWidth->doubleValue(), 20.997, 0.001);
    EXPECT_EQ(ed->unit1->stringValue(), "cm");
    ed->popUnit->selectItem(1);
    ed->setUnits();
    EXPECT_NEAR(ed->pageWidth->doubleValue(), 2480 / 300.0, 0.001);
    EXPECT_EQ(ed->unit3->stringValue(), "inch");
    // Without a resolution the factor stays.
    gFilterRecord->imageHRes = 0;
    // Item 0 means centimetres, but a zero resolution gives no new factor. The inch factor of the
    // previous choice remains, and the field still shows 8.267.
    ed->popUnit->selectItem(0);
    ed->setUnits();
    EXPECT_NEAR(ed->pageWidth->doubleValue(), 2480 / 300.0, 0.001);
    // Item 2 shows the frame's own size: its factor is 1 and needs no resolution, which is still 0
    // here.
    ed->popUnit->selectItem(2);
    ed->setUnits();
    EXPECT_EQ(ed->pageWidth->doubleValue(), 2480);
    EXPECT_FLOAT_EQ(ed->getUnit(), 1);
}

TEST_F(Layout, StampIsNameFiveBlanksAndDate) {
    openReduced();
    openEditor();
    ed->setStamp();
    const std::regex form(R"(.+     \d\d \d\d \d{4} \d\d:\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(ed->timeStamp->stringValue(), form)) << ed->timeStamp->stringValue();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It pins the name, where the pattern's .+ would accept any text.
    EXPECT_EQ(ed->timeStamp->stringValue().rfind(tk::loginName() + "     ", 0), 0u);
}

TEST_F(Layout, SavedPageReadsBackInOrder) {
    openReduced();
    openEditor();
    ed->text1->setFont(tk::Font::named("Times-Roman", 21));
    const fs::path chosen = home / "card.tiff";
    ASSERT_TRUE(ed->savePageTo(chosen.string()));
    // The .clo extension replaces the chosen one, so nothing may appear under the name card.tiff.
    EXPECT_FALSE(fs::exists(chosen));
    const auto f = layout::readPage((home / "card.clo").string());
    ASSERT_EQ(f.result, layout::PageRead::Ok) << f.why;
    const auto& S = f.page->children;
    const char* classes[] = {"proxyPreView", "logoView", "movingText", "movingText", "swatchView", "TextField"};
    // Order counts as much as class: the two movingText entries can be told apart only by their
    // index.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(S[i].className, classes[i]);
    EXPECT_EQ(S.back().text, ed->newLayoutWindow->frameString());
    EXPECT_EQ(S[layout::kText1].font->name, "Times-Roman");
    EXPECT_TRUE(S[layout::kPicture].image.isNull());  // the design is not stored
    EXPECT_FALSE(S[layout::kLogo].image.isNull());
    // The design has four colours: the template row and three copy rows, of four items each, make
    // 16.
    EXPECT_EQ(S[layout::kCard].children.size(), 16u);
    // The selection never restacks the page.
    ed->setSelectedField(0, ed->text2);
    // The same index finds text2 among the live subviews and in the stored page. Bringing a
    // selected item to the front would break that match.
    EXPECT_EQ(ed->contentView->subviews()[layout::kText2], ed->text2);
}

TEST_F(Layout, LoadingAPageAppliesItAndRebuildsTheCard) {
    openReduced();
    openEditor();
    tk::ArchivedView page = lfix::pageNode(6);  // stored with six rows; the design has four
    page.children[layout::kText1].hidden = true;
    page.children[layout::kLogo].image = tk::Image::filled(40, 20, tk::Color::black());
    const fs::path file = home / "stored.clo";
    const auto bytes = tk::encodeArchive(page);
    // The stream is a temporary that closes at the end of the statement, so the whole page is on
    // disk before it is loaded.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string stampBefore = ed->timeStamp->stringValue();
    ASSERT_TRUE(ed->loadPageFrom(file.string()));
    EXPECT_TRUE(ed->text1->isHidden());
    EXPECT_EQ(ed->text1check->state(), 0);
    EXPECT_EQ(ed->text2->stringValue(), "Garden");
    EXPECT_EQ(ed->text2->font().name(), "Helvetica");
    // The logo keeps its stored height and takes the dropped picture's ratio.
    EXPECT_EQ(ed->logo->frame(), tk::Rect(400, 700, 200, 100));
    // The row count comes from the design and not from the file: four colours give three copy
    // rows, 12 items, where the six stored rows would have given 20.
    EXPECT_EQ(ed->swatch->copyObjects.size(), 12u);
    EXPECT_EQ(ed->timeStamp->stringValue(), stampBefore);
    EXPECT_TRUE(alerts.empty());
}

// The two refusals differ: Unreadable bytes do not decode as an archive, while NotAPage decodes
// but has the wrong root, item count, classes or card.
TEST_F(Layout, PageValidation) {
    openReduced();
    openEditor();
    auto bytesOf = [](const tk::ArchivedView& v) { return tk::encodeArchive(v); };
    // Starts from a fresh sound page on each call, so a case differs from a good page only by its
    // own change.
    auto mutate = [](auto f) {
        tk::ArchivedView p = lfix::pageNode(2);
        f(p);
        return p;
    };
    std::vector<uint8_t> good = bytesOf(lfix::pageNode(2));
    std::vector<uint8_t> chooser(17, 0);  // the colourways chooser's own ".clo"
    chooser[0] = 1;
    const std::string garbage = "not a layout page at all";
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        layout::PageRead result;
    } cases[] = {
        {"sound", good, layout::PageRead::Ok},
        {"chooser file", chooser, layout::PageRead::Unreadable},
        {"foreign", std::vector<uint8_t>(garbage.begin(), garbage.end()), layout::PageRead::Unreadable},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), layout::PageRead::Unreadable},
        {"root not a page", bytesOf(mutate([](auto& p) { p.className = "swatchView"; })), layout::PageRead::NotAPage},
        {"six items", bytesOf(mutate([](auto& p) { p.children.pop_back(); })), layout::PageRead::NotAPage},
        {"wrong class", bytesOf(mutate([](auto& p) { p.children[1].className = "movingText"; })), layout::PageRead::NotAPage},
        {"short card", bytesOf(mutate([](auto& p) { p.children[4].children.resize(3); })), layout::PageRead::NotAPage},
        {"card without its well", bytesOf(mutate([](auto& p) { p.children[4].children[0].className = "ColorWell"; })),
         layout::PageRead::NotAPage},
        {"161 card items", bytesOf(mutate([](auto& p) { p.children[4].children.resize(161, p.children[4].children[1]); })),
         layout::PageRead::NotAPage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout::readPageBytes(c.bytes.data(), c.bytes.size()).result, c.result) << c.what;
        // Through the editor: an alert, nothing applied.
        const fs::path file = home / "try.clo";
        // Truncating matters because the cases share one file name: a short case after a long one
        // must not keep the old tail.
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        alerts.clear();
        // Set again for each case, since the sound page replaces this text. After a refusal it
        // must still be there, which shows that the page was checked before anything was applied.
        ed->text1->setStringValue("kept");
        const bool ok = ed->loadPageFrom(file.string());
        EXPECT_EQ(ok, c.result == layout::PageRead::Ok) << c.what;
        EXPECT_EQ(alerts.size(), ok ? 0u : 1u) << c.what;
        if (!ok) EXPECT_EQ(ed->text1->stringValue(), "kept") << c.what;
    }
}

TEST_F(Layout, TemplateAtOpeningAndClosing) {
    openReduced();
    // No template: silent.
    openEditor();
    EXPECT_TRUE(alerts.empty());
    ed->text2->setHidden(true);
    ed->logo->setFrame({111, 622, 90, 45});
    ASSERT_TRUE(ed->autoSaveLayout());
    // With the old editor destroyed, the changed values can come back only from the saved
    // template.
    ed.reset();
    openEditor();
    EXPECT_TRUE(ed->text2->isHidden());
    EXPECT_EQ(ed->text2check->state(), 0);
    EXPECT_EQ(ed->logo->frame(), tk::Rect(111, 622, 90, 45));
    ed.reset();
    // Option: the built-in layout.
    tk::holdModifiers(tk::OptionKey);
    openEditor();
    // Released at once, or the next opening would skip the damaged template as well.
    tk::holdModifiers(0);
    EXPECT_FALSE(ed->text2->isHidden());
    ed.reset();
    // A damaged template: an alert naming it, kept aside, the built-in layout.
    const std::string path = layout::templatePath();
    std::ofstream(path, std::ios::trunc) << "damaged";
    openEditor();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].informative.find(layout::kTemplateName), std::string::npos);
    // The file is moved, not copied: it exists under the new name and is gone from the template's
    // own path.
    EXPECT_TRUE(fs::exists(path + ".damaged"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(ed->text2->isHidden());
}

TEST_F(Layout, FailedSaveSaysSo) {
    openReduced();
    openEditor();
    std::vector<std::string> log;
    auto previous = tk::setLogHook([&](const std::string& line) { log.push_back(line); });
    // The missing folder makes the write fail. The alert must name the file as it would have been
    // written, with .clo added to the bare name.
    EXPECT_FALSE(ed->savePageTo((home / "no-such-folder" / "card").string()));
    // Put back before the first ASSERT, which can leave the test early: the hook refers to the
    // local log and must not outlive it.
    tk::setLogHook(previous);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].informative.find("card.clo"), std::string::npos);
    EXPECT_NE(std::find(log.begin(), log.end(), "Layout pas sauvé"), log.end());
}

}  // namespace
