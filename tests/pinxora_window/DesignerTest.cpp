// What the designer reads and reaches in the main window: the history panel on the screen,
// plain names for undo steps and alerts.
#include "WindowFixture.h"

#include "window/PinxoraStrings.h"

#include <toolkit/ScriptedUser.h>
#include <toolkit/UndoManager.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace wfix;

// The History button shows the undo-history panel where the designer can use it: inside the
// screen, beside the window when there is room and over its edge when the window fills the
// screen (it is zoomed at opening). CTest runs this also on screens of 1440 x 900 and
// 1024 x 768 (SUITE_SCREEN names the size the platform was given).
TEST_F(Window, HistoryButtonShowsThePanelInsideTheScreen) {
    open(fourBlocks());
    const tk::Rect screen = tk::screenVisibleFrame();
    if (const char* want = std::getenv("SUITE_SCREEN")) {
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(want, "%dx%d", &w, &h), 2);
        EXPECT_EQ(screen.width(), w) << "the platform's screen";
        EXPECT_LE(screen.height(), h);
    }
    tk::Window* main = px->getPinxoraWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->isZoomed());
    auto* history = main->find<tk::Button>("showHistory");
    ASSERT_NE(history, nullptr);
    history->performClick();
    tk::Panel* panel = gProtocolController->getProtocolWindow();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    const tk::Rect f = panel->frame();
    EXPECT_GE(f.minX(), screen.minX());
    EXPECT_GE(f.minY(), screen.minY());
    EXPECT_LE(f.maxX(), screen.maxX());
    EXPECT_LE(f.maxY(), screen.maxY());
    // Over the zoomed window's right edge, at its top.
    EXPECT_GT(f.minX(), main->frame().midX());
    EXPECT_EQ(f.maxY(), main->frame().maxY());

    // Given back its own size, the window has the panel beside it.
    history->performClick();
    EXPECT_FALSE(panel->isVisible());
    main->setFrame({screen.minX() + 20, screen.minY() + 40, screen.width() / 2, screen.height() - 80});
    history->performClick();
    EXPECT_EQ(panel->frame().minX(), main->frame().maxX() + 8);
    EXPECT_EQ(panel->frame().maxY(), main->frame().maxY());
}

// Every undo step and every alert of the filter reads as a plain name; the steps keep their
// keys, which the panel looks up when it shows them.
TEST_F(Window, UndoStepsAndAlertsShowPlainNames) {
    open(fourBlocks());
    for (const char* key : {"!Get nColors pressed!", "!Selection!", "!Pipette color added!", "!CopyColorToVar!",
                            "!Drag Variante!", "!Random from Swatch!", "!LoadSwatch!", "!DropChaine!"}) {
        const std::string name = pinxoraText(key);
        EXPECT_EQ(name.find('!'), std::string::npos) << key << " shows as " << name;
    }
    EXPECT_EQ(pinxoraText("no\u00b5emory"), "OK");
    EXPECT_EQ(pinxoraText("A text of no entry"), "A text of no entry");

    reduceTo(3);
    EXPECT_EQ(gProtocolController->undoManager().undoActionName(), "!Get nColors pressed!");
    EXPECT_EQ(gProtocolController->getUndoView()->stringValue(), "Reduce colours");

    // The alert as shown: the script answers the button the designer sees.
    px->runAlert = nullptr;
    tk::script::setWaitLimit(2000);
    ASSERT_TRUE(tk::script::queue("alert OK\n"));
    EXPECT_EQ(px->showAlert({"No image!", "Image was not created.", {"no\u00b5emory"}}), 1);
    EXPECT_TRUE(tk::script::finish(nullptr)) << tk::script::failure();
    tk::script::reset();
    ASSERT_TRUE(tk::script::queue("alert \"no\u00b5emory\"\n", nullptr, "key.play"));
    px->showAlert({"No image!", "Image was not created.", {"no\u00b5emory"}});
    std::string error;
    EXPECT_FALSE(tk::script::finish(&error));
    EXPECT_EQ(error, "key.play:1: an alert (\"No image could be read.\") has no button 'no\u00b5emory' (buttons: OK)");
    tk::script::reset();
}

// The range controls read as one line each: a label, the slider, its field in percent;
// the labels come and go with the controls.
TEST_F(Window, RangeSlidersHaveTheLabelsOfTheirFields) {
    open(fourBlocks());
    reduceTo(4);
    auto labelBefore = [&](tk::View* control) -> std::string {
        for (tk::TextField* l : px->rangeLabels) {
            const tk::Rect a = l->frame(), b = control->frame();
            if (a.maxX() <= b.minX() && b.minX() - a.maxX() <= 4 && a.midY() > b.minY() && a.midY() < b.maxY())
                return l->isHidden() ? "(hidden)" : l->stringValue();
        }
        return {};
    };
    EXPECT_EQ(labelBefore(px->minSelector), "(hidden)");
    tk::holdModifiers(tk::OptionKey);
    px->toolSegmentControl->performClick(0);
    tk::holdModifiers(0);
    EXPECT_EQ(labelBefore(px->minSelector), "Minimum");
    EXPECT_EQ(labelBefore(px->maxSelector), "Maximum");
    // Each field is followed by its unit and lies right of its slider.
    EXPECT_GT(px->minRangeSelect->frame().minX(), px->minSelector->frame().maxX());
    EXPECT_LT(px->minRangeSelect->frame().maxX(), px->maxSelector->frame().minX());
    EXPECT_GT(px->maxRangeSelect->frame().minX(), px->maxSelector->frame().maxX());
    px->toolSegmentControl->performClick(2);
    for (tk::TextField* l : px->rangeLabels) EXPECT_TRUE(l->isHidden()) << l->stringValue();
}

}  // namespace
