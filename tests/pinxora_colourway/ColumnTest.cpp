// The colour column of the current colourway: its fields and key-view loop, the swatch-name
// matching while typing and at the end of editing, the host's colour pick on a double click,
// colour drops, and the bounds of every row taken from the pointer.
#include "ColourwayFixture.h"

#include <toolkit/Pasteboard.h>

// Fontconfig keeps its configuration until the process ends; a sanitizer build is not to
// count that as the filter's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace cfix;

TEST_F(Colourway, FieldsFollowTheColourCountAndTabCyclesThroughThem) {
    openReduced({{220, 30, 40}, {20, 160, 60}, {30, 40, 200}});
    for (int i = 0; i < varianteView::kFieldCount; ++i) EXPECT_EQ(field(i).isHidden(), i >= 3) << i;
    // Chip and field share the palette's row: a quarter of the width and three quarters.
    const double q = (column().bounds().size.width - 10) / 4;
    EXPECT_EQ(field(2).frame(), (tk::Rect{5 + q, 5 + 44, 3 * q, 16}));
    EXPECT_EQ(column().chipRect(2), (tk::Rect{5, 5 + 44, q, 16}));

    tk::Window& w = *px->getPinxoraWindow();
    w.makeKeyAndOrderFront();  // Tab passes over fields of a window not on screen
    w.makeFirstResponder(&field(0));
    std::vector<int> order;
    for (int k = 0; k < 4; ++k) {
        w.selectNextKeyView();
        order.push_back(static_cast<colorNameTextField*>(w.firstResponder())->index());
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(int(s().activeColor), 1);  // the focus makes the field's colour the active one
}

TEST_F(Colourway, TypingASwatchNameTakesTheFirstSwatchOfThatName) {
    openReduced();
    addSwatch("Sky", 0x1000, 0x8000, 0xF0FF);
    addSwatch("Sky Blue", 0x2233, 0x6677, 0xAA00);
    addSwatch("Sky Blue", 0xFFFF, 0, 0);  // same name, later: never taken
    const RGBColor before = chosen(1);

    // One character more or less than a swatch name is shown red and stores nothing.
    for (const char* miss : {"Sky Blu", "Sky Bluee", "sky blue"}) {
        field(1).typeText(miss);
        EXPECT_EQ(field(1).textColor().red, 1.0) << miss;
        EXPECT_TRUE(sameColor(chosen(1), before)) << miss;
    }
    // While typing, the text turns black on a swatch's name, and nothing is stored yet.
    px->getPinxoraWindow()->makeFirstResponder(&field(1));
    field(1).setStringValue("Sky Blue");
    field(1).textDidChange();
    EXPECT_EQ(field(1).textColor().red, 0.0);
    field(1).setStringValue("Sky Blue ");
    field(1).textDidChange();
    EXPECT_EQ(field(1).textColor().red, 1.0);
    EXPECT_TRUE(sameColor(chosen(1), before));
    px->setColorNames();  // the unmatched text gives way to the stored name
    EXPECT_EQ(field(1).stringValue(), name(1));
    EXPECT_EQ(field(1).textColor().red, 0.0);

    field(1).typeText("Sky Blue");
    EXPECT_EQ(field(1).textColor().red, 0.0);
    EXPECT_EQ(int(s().activeColor), 1);
    EXPECT_EQ(int(chosen(1).red), 0x2233);
    EXPECT_EQ(int(chosen(1).green), 0x6677);
    EXPECT_EQ(int(chosen(1).blue), 0xAA00);
    EXPECT_TRUE(sameColor(rendered(1), px->mixedColor(1, 0x22, 0x66, 0xAA)));
    EXPECT_EQ(name(1), "Sky Blue");
    EXPECT_EQ(int(s().variantes[0].colorNames[1].bytes[0]), 8);
    // Other rows and colourways are left alone.
    EXPECT_NE(name(0), "Sky Blue");
    EXPECT_NE(int(chosen(1, 1).red), 0x2233);
}

TEST_F(Colourway, EmptyNamesMatchNothingAndLongNamesStayInTheirSlot) {
    openReduced();
    addSwatch("", 0, 0, 0);
    const std::string longName(255, 'L');
    addSwatch(longName, 0x4000, 0x4000, 0x4000);
    const RGBColor before = chosen(0);
    field(0).typeText("");
    EXPECT_TRUE(sameColor(chosen(0), before));

    // A 255-character swatch name keeps its zero inside colour 0's slot.
    s().variantes[0].colorNames[1].bytes[0] = 0x5A;
    s().swatchTable[1].name.bytes[0] = 255;
    std::memset(s().swatchTable[1].name.bytes + 1, 'L', 255);
    field(0).typeText(longName.substr(0, 254));  // one character short: no match
    EXPECT_TRUE(sameColor(chosen(0), before));
    field(0).typeText(longName);
    EXPECT_EQ(int(chosen(0).red), 0x4000);
    EXPECT_EQ(int(s().variantes[0].colorNames[0].bytes[0]), 254);
    EXPECT_EQ(int(s().variantes[0].colorNames[0].bytes[255]), 0);
    EXPECT_EQ(int(s().variantes[0].colorNames[1].bytes[0]), 0x5A);
}

TEST_F(Colourway, ADoubleClickOnAChipAsksTheHostForAColour) {
    openReduced();
    session->options.pickColor = [](const std::string&, int rgb[3]) {
        rgb[0] = 255;
        rgb[1] = rgb[2] = 0;
        return true;
    };
    const RGBColor unpicked = chosen(2);
    click(20, rowY(2));  // a single click only moves the active row
    EXPECT_EQ(int(s().activeColor), 2);
    EXPECT_TRUE(sameColor(chosen(2), unpicked));

    click(20, rowY(2), 2);
    EXPECT_EQ(int(chosen(2).red), 65280);
    EXPECT_EQ(int(chosen(2).green), 0);
    EXPECT_EQ(int(chosen(2).blue), 0);
    EXPECT_EQ(name(2), "Free Color:  255/0/0");
    EXPECT_EQ(field(2).stringValue(), "Free Color:  255/0/0");
    EXPECT_TRUE(sameColor(rendered(2), px->mixedColor(2, 255, 0, 0)));
    EXPECT_EQ(px->getPinxoraWindow()->firstResponder(), &field(2));
    EXPECT_EQ(undoName(), "!Get nColors pressed!");  // no undo step of its own

    // Cancelled: nothing changes but the active row.
    session->options.pickColor = [](const std::string&, int[3]) { return false; };
    const auto kept = stateBytes();
    click(20, rowY(1), 2);
    s().activeColor = 2;
    EXPECT_EQ(stateBytes(), kept);
}

TEST_F(Colourway, ADroppedColourTakesTheSelectedSwatchsNameAndIsOneUndoStep) {
    openReduced();
    addSwatch("Ochre", 0xCC00, 0x8800, 0x2200);
    s().selectedSwatch = 0;
    const auto before = stateBytes();
    const auto r = tk::dropColor(column(), {100, rowY(3)}, tk::Color::rgb255(10, 20, 30), "", px->foundcolors);
    EXPECT_TRUE(r.accepted());
    EXPECT_EQ(int(chosen(3).red), int(10 / 255.0 * 65535));
    EXPECT_EQ(int(chosen(3).blue), int(30 / 255.0 * 65535));
    EXPECT_TRUE(sameColor(rendered(3), px->mixedColor(3, 10, 20, 30)));
    EXPECT_EQ(name(3), "Ochre");
    EXPECT_EQ(field(3).stringValue(), "Ochre");
    EXPECT_EQ(undoName(), "!Drag Variante!");
    px->undoButton->performClick();
    EXPECT_EQ(stateBytes(), before);
    EXPECT_EQ(field(3).stringValue(), name(3));  // the column shows what came back

    // Without a selected swatch the colour is named by its values
    s().selectedSwatch = -1;
    EXPECT_TRUE(tk::dropColor(column(), {100, rowY(0)}, tk::Color::rgb255(1, 2, 3)).accepted());
    EXPECT_EQ(name(0), "Free Color:  1/2/3");
    EXPECT_TRUE(tk::dropColor(column(), {100, rowY(1)}, tk::Color::rgb255(4, 5, 6), "Saffron").accepted());
    EXPECT_EQ(name(1), "Saffron");  // or the name it came with
}

TEST_F(Colourway, RowsBeyondTheColoursAreNeverWritten) {
    openReduced();
    s().activeColor = 1;
    const auto before = stateBytes();
    // Below the fourth colour, at the 41st row and above the first: no row to act on.
    for (double y : {rowY(4), rowY(40), rowY(45), -30.0}) {
        click(20, y, 2);
        EXPECT_FALSE(tk::dropColor(column(), {100, y}, tk::Color::rgb255(9, 9, 9)).accepted()) << y;
    }
    EXPECT_EQ(stateBytes(), before);
    EXPECT_EQ(undoName(), "!Get nColors pressed!");
    // A drop answers nothing for a pasteboard without a colour.
    tk::Pasteboard text;
    text.setString("no colour");
    EXPECT_FALSE(tk::drop(column(), {100, rowY(0)}, text).accepted());
}

TEST_F(Colourway, ZeroKColourMovesTowardsTheCommonPoint) {
    int16_t c[3] = {-1000, 0, 2048};
    varianteView::getZeroKColor(c);
    // t = 1000 / 5096: the first component reaches 0, the others move as far along.
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], int16_t(0 + (1000.0f / 5096.0f) * 4096.0f));
    EXPECT_EQ(c[2], int16_t(2048 + (1000.0f / 5096.0f) * 2048.0f));
    int16_t same[3] = {4096, 4096, 4096};
    varianteView::getZeroKColor(same);
    EXPECT_EQ(same[0], 4096);
}

}  // namespace
