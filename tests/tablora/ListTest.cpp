// The list view: its size, clicks, drops and moves, sorts, search and nearest colour.
#include "TabloraFixture.h"

#include <toolkit/Events.h>
#include <toolkit/Foundation.h>
#include <toolkit/Pasteboard.h>
#include <toolkit/Timer.h>

#include <cmath>

namespace {

// Builds a single left click at a point given in the view's own coordinates. The window point is
// converted from that same point, so a handler sees one place whichever of the two it reads.
tk::Event click(tk::View& v, double x, double y) {
    tk::Event e;
    e.type = tk::EventType::LeftMouseDown;
    e.locationInWindow = v.convertTo({x, y}, nullptr);
    e.location = {x, y};
    e.clickCount = 1;
    e.window = v.window();
    return e;
}

// Reads the names of the rows within the count; whatever the block holds past it is left out.
std::vector<std::string> names(const CSwatchList& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.getNumberOfColors(); ++i) out.push_back(v.rowName(i));
    return out;
}

}  // namespace

class ListFixture : public TabloraFixture {
protected:
    // Fills list 2 after open(), because opening can load the preferences file over the block. Row
    // i is a grey with i * 1000 in each component.
    CSwatchList& list(int rows) {
        open();
        for (int i = 0; i < rows; ++i) setRow(gData->list2, i, std::to_string(i), i * 1000, i * 1000, i * 1000);
        c().swatch2->setNumberOfColors(int16_t(rows));
        return *c().swatch2;
    }
};

TEST_F(ListFixture, TheViewIsAsHighAsItsRowsOrItsScrollViewAndAClickPastTheRowsSelectsNothing) {
    CSwatchList& v = list(3);
    v.setScrollSize();
    EXPECT_EQ(v.frame().height(), c().swatch2scroller->contentView()->frame().height());
    c().swatch2->setNumberOfColors(100);
    v.setScrollSize();
    // 100 rows of 22 make 2200, and the view is 22 higher than that.
    EXPECT_EQ(v.frame().height(), 2222);
    c().swatch2->setNumberOfColors(3);
    // Row tops lie at 5 + 22 * row: y 30 is in row 1 (27 to 49), y 4 is above row 0 but still
    // counts as it, and three rows end at 71, so y 72 is past them.
    EXPECT_EQ(v.rowAt({10, 30}), 1);
    EXPECT_EQ(v.rowAt({10, 4}), 0);
    EXPECT_EQ(v.rowAt({10, 72}), -1) << "below the last row";
    v.mouseDown(click(v, 10, 72));
    EXPECT_EQ(v.validSelection(), -1);
    v.deleteEntry();
    EXPECT_EQ(v.getNumberOfColors(), 3) << "a command ignores no selection";
}

TEST_F(ListFixture, DragsWithinTheListMoveTheRow) {
    CSwatchList& v = list(7);
    v.setSelectedColor(2);
    tk::Pasteboard pb;
    pb.declareTypes({tk::kColorPasteboardType});
    pb.writeColor(v.rowTkColor(2));
    // y is 118, three into row 5. With the list itself as the source the drop is a move: the
    // selected row 2 is taken out and put back at index 5, so rows 3, 4 and 5 each go up one.
    tk::drop(v, {40, 5 + 22 * 5 + 3}, pb, &v);
    EXPECT_EQ(names(v), (std::vector<std::string>{"0", "1", "3", "4", "5", "2", "6"}));
    v.setSelectedColor(1);
    tk::drop(v, {40, 900}, pb, &v);
    EXPECT_EQ(names(v).back(), "1") << "past the last row: the last row";
}

TEST_F(ListFixture, ADropNearAColourThereIsRefusedAFarOneIsInsertedAndNamed) {
    CSwatchList& v = list(2);  // rows (0,0,0) and (1000,1000,1000)
    // Brings a 16-bit component into the 0 to 1 range of a colour. The drop below is about 4.62
    // away from row 1 in each component, and the root of 3 * 4.62 * 4.62 is 8.
    auto at16 = [](double d) { return d / 65535.0; };
    // Distance 8 (not counting the other row): refused, the row named.
    tk::dropColor(v, {40, 10}, tk::Color::rgb(at16(1000 + 8 / std::sqrt(3.0)), at16(1000 + 8 / std::sqrt(3.0)),
                                               at16(1000 + 8 / std::sqrt(3.0))));
    EXPECT_EQ(v.getNumberOfColors(), 2);
    ASSERT_EQ(alerts.size(), 1u);
    // The alert names row 1, whose colour is close, not row 0, on which the drop fell.
    EXPECT_EQ(alerts[0], "Thist color exists !|1");
    // Distance 11 in red alone: inserted at the row dropped on.
    tk::dropColor(v, {40, 10}, tk::Color::rgb(at16(1011), at16(1000), at16(1000)));
    EXPECT_EQ(v.getNumberOfColors(), 3);
    EXPECT_EQ(v.rowName(0), "New Color");
    // No text: the first colour's name when it is the first colour.
    c().colorName->setStringValue("Madder");
    tk::dropColor(v, {40, 500}, c().getFirstColor());
    // y 500 is below the three rows, so the new one goes behind them as row 3.
    EXPECT_EQ(v.rowName(3), "Madder");
    // The refused drop counts too: three steps for two rows inserted.
    EXPECT_EQ(c().protocol()->undoCount(), 3) << "every drop takes its step";

    // A full list refuses with the limit alert.
    v.setNumberOfColors(5000);
    alerts.clear();
    tk::dropColor(v, {40, 10}, tk::Color::rgb(0.2, 0.9, 0.4), "Jade");
    EXPECT_EQ(v.getNumberOfColors(), 5000);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, 42), "A Swatch list has a maximum of 5000 colors");
}

TEST_F(ListFixture, NamesAreStoredMacRomanCutTo255AndReadByTheirLength) {
    CSwatchList& v = list(1);
    v.setSelectedColor(0);
    v.setColor(tk::Color::rgb(1, 0, 0), "Café ☕ " + std::string(300, 'x'));
    // The text has 307 characters, one byte each in MacRoman. Byte 0 holds the length, so 255 is
    // the most it can say.
    EXPECT_EQ(gData->list2[0].Namen.bytes[0], 255);
    // The accented letter takes two bytes in UTF-8, which makes this prefix 8 bytes long. The cup
    // has no MacRoman character and was stored as a question mark.
    EXPECT_EQ(v.rowName(0).substr(0, 8), "Café ? ");
    EXPECT_EQ(gData->list2[1].Namen.bytes[0], 0) << "nothing written behind a full name";
    // The red component lies directly behind the 256 bytes of the name, so text running over would
    // spoil it.
    EXPECT_EQ(gData->list2[0].SRed, 65535);
}

TEST_F(ListFixture, SortsByNameAndByHueKeepEqualKeysInOrder) {
    open();
    setRow(gData->list1, 0, "beta", 0, 0, 65535);      // blue
    setRow(gData->list1, 1, "Alpha", 32768, 32768, 32768);  // grey, hue 0
    setRow(gData->list1, 2, "alpha", 65535, 0, 0);      // red, hue 0
    setRow(gData->list1, 3, "Gamma", 0, 65535, 0);      // green
    CSwatchList& v = *c().swatch1;
    v.setNumberOfColors(4);
    v.sortSwatchList("nom");
    // Names compare by character code, which puts capitals before small letters.
    EXPECT_EQ(names(v), (std::vector<std::string>{"Alpha", "Gamma", "alpha", "beta"}));
    v.sortSwatchList("color");
    // Grey and red tie at hue 0 and keep the order the name sort left; green (120 degrees) and
    // blue (240) follow.
    EXPECT_EQ(names(v), (std::vector<std::string>{"Alpha", "alpha", "Gamma", "beta"}));
}

TEST_F(ListFixture, SearchFindsNamesWithTheirCaseAndStepsThroughTheHitsWithFrog) {
    CSwatchList& v = list(1000);
    setRow(gData->list2, 250, "Dark Blue", 0, 0, 30000);
    setRow(gData->list2, 600, "blue", 0, 0, 60000);
    setRow(gData->list2, 700, "Blue jay", 0, 0, 50000);
    tk::clearSoundLog();
    v.queryForColorsByName("Blue");
    ASSERT_EQ(v.hits().size(), 2u);
    EXPECT_EQ(v.hits()[0].position(), 250);
    // The scroll value is the hit's share of the list: 250 / 1000.
    EXPECT_DOUBLE_EQ(v.hits()[0].scrollValue(), 0.25);
    EXPECT_EQ(c().found2->stringValue(), " 2 found");
    EXPECT_TRUE(c().seachStep2->isEnabled());
    EXPECT_EQ(v.getSelected(), 250);
    EXPECT_EQ(tk::soundLog().size(), 1u) << "the first step after a search";
    v.jumpToColor(1);
    EXPECT_EQ(v.getSelected(), 700);
    // The sound goes with arriving at hit 0, so the step to hit 1 adds none.
    EXPECT_EQ(tk::soundLog().size(), 1u);
    v.jumpToColor(0);
    EXPECT_EQ(tk::soundLog().size(), 2u) << "back again";
    v.jumpToColor(7);  // past the hits: ignored
    EXPECT_EQ(v.getSelected(), 250);

    // An empty text is contained in every name, yet it must clear the hits instead of matching all
    // rows.
    v.queryForColorsByName("");
    EXPECT_TRUE(v.hits().empty());
    EXPECT_EQ(c().found2->stringValue(), " 0 found");
    EXPECT_FALSE(c().seachStep2->isEnabled());
}

TEST_F(ListFixture, OneTimerPerSearchFieldSoTypingInOneNeverHoldsUpTheOther) {
    list(3);
    setRow(gData->list1, 0, "Rose", 0, 0, 0);
    c().swatch1->setNumberOfColors(1);
    c().findColor1->typeText("Ros");
    c().findColor2->typeText("2");
    const std::shared_ptr<tk::Timer> first = c().queryStartTimer[0], second = c().queryStartTimer[1];
    ASSERT_TRUE(first && second && first != second);
    const double firstDue = first->timeUntilFire();
    c().findColor2->typeText("1");  // postpones list 2's search only
    // Time only runs down on an untouched timer, so a larger value here would mean that typing in
    // the other field had restarted it.
    EXPECT_LE(first->timeUntilFire(), firstDue) << "list 1's search was postponed";
    EXPECT_GT(second->timeUntilFire(), first->timeUntilFire());
    // Each search runs when its own timer fires: list 1's first, with list 2's still to come.
    first->fire();
    EXPECT_EQ(c().found1->stringValue(), " 1 found");
    EXPECT_EQ(c().found2->stringValue(), "");
    ASSERT_TRUE(tk::runUntil([&] { return c().found2->stringValue() == " 1 found"; }, 10000));
}

TEST_F(ListFixture, TheNearestRowIsTheFirstOfTheClosestAndAnEmptyListAnswersRowZeroFarAway) {
    CSwatchList& v = list(0);
    float d = 0;
    EXPECT_EQ(v.getNearColor(tk::Color::rgb(0.5, 0.5, 0.5), &d), 0);
    // With no rows the starting distance comes back, about 3,162,278. The farthest two 16-bit
    // colours can be apart is about 113,510, so a real row beats it.
    EXPECT_NEAR(d, std::sqrt(1.0e13), 1e3);
    setRow(gData->list2, 0, "a", 100, 100, 100);
    setRow(gData->list2, 1, "b", 65535, 0, 0);
    setRow(gData->list2, 2, "c", 65535, 0, 0);
    v.setNumberOfColors(3);
    // Rows 1 and 2 are both exactly this red; a later row at an equal distance must not replace
    // the earlier one.
    EXPECT_EQ(v.getNearColor(tk::Color::rgb(1, 0, 0), &d), 1);
    EXPECT_EQ(d, 0);
}
