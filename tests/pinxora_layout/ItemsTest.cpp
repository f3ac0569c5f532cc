// The page items: the drag rule of each class (zones, aspect lock, minimums, clamps), the
// tracking loop with its per-class steps and the beep, and the swatch card's fill, restack
// and rebuild.
#include "LayoutFixture.h"

#include <cmath>

namespace {

using layout::DragRule;
using lfix::Layout;

// For a 100 x 50 item the handle is the 10-point square at the lower right, with its inner edges
// excluded. Free and AspectLocked measure y upwards, so it needs x > 90 and y < 10. Text measures
// y downwards, so the same corner is x > 90 and y > 40.
TEST(LayoutDrag, HandleZonePerRule) {
    const tk::Size size{100, 50};
    struct Case {
        DragRule rule;
        tk::Point p;
        bool resize;
    } cases[] = {
        {DragRule::Free, {95, 5}, true},     {DragRule::Free, {90, 5}, false},   // x = w - 10 moves
        {DragRule::Free, {95, 10}, false},   {DragRule::Free, {95, 45}, false},  // upper neighbourhood
        {DragRule::AspectLocked, {99, 9}, true},
        {DragRule::Text, {95, 45}, true},    {DragRule::Text, {95, 40}, false},  // y-down: the bottom
        {DragRule::Text, {95, 5}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(layout::inResizeZone(c.rule, c.p, size), c.resize) << c.p.x << "," << c.p.y;
}

// Frames are in page coordinates with y upwards, but the Text rule takes dy downwards: resizing by
// 30 takes y from 100 to 70 and the height from 30 to 60, so the upper edge stays at 130. Items
// stop one point short of the page's right and upper edges: 559 + 40 = 599 of 600, and 759 + 40 =
// 799 of 800. No side goes below 20. With the aspect locked, the larger of the two movements
// drives: 30 down makes the height 130 and so the width 260.
TEST(LayoutDrag, StepsOfEachRule) {
    const tk::Size page{600, 800};
    struct Case {
        const char* what;
        DragRule rule;
        tk::Rect from;
        bool resize;
        float dx, dy;
        tk::Rect to;
    } cases[] = {
        {"move", DragRule::Free, {100, 100, 50, 40}, false, 10, 5, {110, 105, 50, 40}},
        {"resize holds the upper edge", DragRule::Free, {100, 100, 50, 40}, true, 10, -10, {100, 90, 60, 50}},
        {"upwards past the minimum", DragRule::Free, {100, 100, 50, 30}, true, 0, 20, {100, 100, 50, 20}},
        {"narrower than 20", DragRule::Free, {100, 100, 50, 30}, true, -40, 0, {100, 100, 20, 30}},
        {"moved past the left and bottom", DragRule::Free, {5, 5, 50, 30}, false, -20, -20, {0, 0, 50, 30}},
        {"moved past the right", DragRule::Free, {550, 100, 40, 40}, false, 30, 0, {559, 100, 40, 40}},
        {"moved past the top", DragRule::Free, {100, 750, 40, 40}, false, 0, 30, {100, 759, 40, 40}},
        {"resized past the right", DragRule::Free, {550, 100, 40, 40}, true, 30, 0, {550, 100, 49, 40}},
        {"logo 200 x 100, 40 right", DragRule::AspectLocked, {100, 300, 200, 100}, true, 40, 0, {100, 300, 240, 120}},
        {"logo 10 right, 30 down", DragRule::AspectLocked, {100, 300, 200, 100}, true, 10, -30, {100, 270, 260, 130}},
        {"tie: the height drives", DragRule::AspectLocked, {100, 300, 200, 100}, true, 20, -20, {100, 280, 240, 120}},
        {"aspect minimum", DragRule::AspectLocked, {100, 300, 60, 30}, true, -50, 0, {100, 300, 40, 20}},
        {"aspect past the right", DragRule::AspectLocked, {400, 300, 100, 50}, true, 150, 0, {400, 300, 199, 99.5}},
        {"text resized down 30", DragRule::Text, {10, 100, 100, 30}, true, 0, 30, {10, 70, 100, 60}},
        {"text below its minimum", DragRule::Text, {10, 100, 100, 30}, true, 0, -20, {10, 120, 100, 20}},
        {"text moved", DragRule::Text, {10, 100, 100, 30}, false, 15, 10, {25, 90, 100, 30}},
        {"text past the top", DragRule::Text, {10, 760, 100, 30}, false, 0, -30, {10, 769, 100, 30}},
        {"text resized past the right", DragRule::Text, {550, 100, 40, 30}, true, 30, 0, {550, 100, 49, 30}},
    };
    for (const Case& c : cases) {
        // The ratio is width over height of the starting frame, 2 for the 200 x 100 logo. It also
        // decides the aspect minimum: 60 x 30 narrowed by 50 would be 10 x 5, so the height is
        // raised to 20 and the width becomes 40.
        const float a = float(c.from.width()) / float(c.from.height());
        const tk::Rect r = layout::dragStep(c.rule, c.from, c.resize, a, c.dx, c.dy, page);
        EXPECT_EQ(r, c.to) << c.what << ": " << r.x() << " " << r.y() << " " << r.width() << " " << r.height();
    }
}

TEST_F(Layout, TrackingStepsAndBeep) {
    openReduced();
    openEditor();
    ASSERT_TRUE(ed->logo && ed->contentView && ed->swatch && ed->colorSwatch);
    ed->newLayoutWindow->orderFront();

    // The logo, resized by its handle: a key beeps and moves nothing; the ratio holds.
    ed->logo->setFrame({300, 600, 200, 100});
    // Cleared first, so that the log checked below holds only the sounds of this drag.
    tk::clearSoundLog();
    // The press at (195, 5) lies in the handle of the 200-wide logo. Dragging 40 to the right
    // gives a width of 240, and the ratio of 2 makes the height 120. The release at the same point
    // adds nothing.
    lfix::Layout::drag(*ed->logo, {195, 5},
                       {key(), at(*ed->logo, tk::EventType::LeftMouseDragged, {235, 5}),
                        at(*ed->logo, tk::EventType::LeftMouseUp, {235, 5})});
    EXPECT_EQ(ed->logo->frame(), tk::Rect(300, 600, 240, 120));
    EXPECT_EQ(tk::soundLog(), std::vector<std::string>{"beep"});

    // The page's sizes follow a resize live, not a move.
    ed->popUnit->selectItem(2);
    ed->setUnits();
    const tk::Rect page = ed->contentView->frame();
    drag(*ed->contentView, {page.width() - 5, 5},
         {at(*ed->contentView, tk::EventType::LeftMouseDragged, {page.width() - 25, 5}),
          at(*ed->contentView, tk::EventType::LeftMouseUp, {page.width() - 25, 5})});
    EXPECT_EQ(ed->pageWidth->doubleValue(), page.width() - 20);
    // Pressed away from the handle, so this is a move. There is no dragged event: the release
    // itself carries the last step, 10 to the left.
    drag(*ed->contentView, {200, 200}, {at(*ed->contentView, tk::EventType::LeftMouseUp, {190, 200})});
    EXPECT_EQ(ed->pageWidth->doubleValue(), page.width() - 20);
    EXPECT_EQ(ed->contentView->frame().x(), page.x() - 10);

    // The template well drags its copies at every step.
    const tk::Rect well = ed->colorSwatch->frame();
    // The copies must follow the template without a separate call to setCopyFields. Index 0 is the
    // well of the first copy row, which shares its x with the template.
    drag(*ed->colorSwatch, {5, 20},
         {at(*ed->colorSwatch, tk::EventType::LeftMouseDragged, {25, 20}),
          at(*ed->colorSwatch, tk::EventType::LeftMouseUp, {25, 20})});
    EXPECT_EQ(ed->colorSwatch->frame().x(), well.x() + 20);
    ASSERT_FALSE(ed->swatch->copyObjects.empty());
    EXPECT_EQ(ed->swatch->copyObjects[0]->frame().x(), well.x() + 20);
}

TEST_F(Layout, TextPressSelectsEditsAndDrags) {
    openReduced();
    openEditor();
    ed->newLayoutWindow->orderFront();
    movingText& t = *ed->text1;
    const tk::Rect f = t.frame();
    drag(t, {20, 10},
         {at(t, tk::EventType::LeftMouseDragged, {30, 20}), at(t, tk::EventType::LeftMouseUp, {30, 20})});
    // The text's own coordinates run downwards, so dragging from (20, 10) to (30, 20) moves the
    // frame 10 to the right and 10 down, which lowers its y on the page. The unchanged size shows
    // that the press was taken as a move.
    EXPECT_EQ(t.frame(), tk::Rect(f.x() + 10, f.y() - 10, f.width(), f.height()));
    EXPECT_EQ(ed->selection(), std::vector<tk::View*>{&t});
    EXPECT_EQ(ed->newLayoutWindow->firstResponder(), &t);
    EXPECT_TRUE(ed->isFieldSelected(&t));
    EXPECT_FALSE(ed->isFieldSelected(ed->text2));
}

// Copy row k starts at copyObjects[(k - 1) * 4], because the template row is not in that list. The
// card's subviews hold the templates as well, hence 12 copies but 16 subviews.
TEST_F(Layout, CardFillRestackRebuild) {
    openReduced();
    // Colour components are 16 bits wide with the 8-bit value in the high byte. They are set
    // before the editor opens, because the card is filled at opening.
    s().variantColors.at(0, 1).red = 255 << 8;
    s().variantColors.at(0, 1).green = 128 << 8;
    s().variantColors.at(0, 1).blue = 0;
    openEditor();
    swatchView& card = *ed->swatch;
    EXPECT_EQ(gswatchview, &card);
    // Four colours: the template row and three copy rows.
    ASSERT_EQ(card.copyObjects.size(), 12u);
    ASSERT_EQ(card.subviews().size(), 16u);
    auto* rgb1 = dynamic_cast<tk::TextField*>(card.copyObjects[1 * 4 - 4 + 2]);
    ASSERT_TRUE(rgb1);
    EXPECT_EQ(rgb1->stringValue(), "RGB: 255/128/0");
    auto* well1 = dynamic_cast<tk::ColorWell*>(card.copyObjects[0]);
    ASSERT_TRUE(well1);
    // The well divides by 256 and not by 255, so full red is 255 / 256 and not 1, while the text
    // beside it shows the plain 255.
    EXPECT_DOUBLE_EQ(well1->color().red, 255 / 256.0);
    EXPECT_DOUBLE_EQ(well1->color().green, 128 / 256.0);
    // Filling the rows overwrites pickedColor on the way, so afterwards it holds the colour of the
    // last row, index 3.
    EXPECT_EQ(s().pickedColor.red, s().variantColors.at(0, 3).red);  // the last row filled

    // Row k lies (Hswatch + 10) x k below the template.
    const float H = card.Hswatch;
    // The offset is computed in float and only then widened, because the comparison is exact and
    // double arithmetic could round differently. Index 8 is the well of row 3.
    EXPECT_EQ(card.copyObjects[8]->frame().y(), ed->colorSwatch->frame().y() - double((H + 10) * 3.0f));

    // Hiding the RGB template hides its copies at the restack; a font goes to the copies too.
    ed->RGB->setHidden(true);
    ed->RGB->setFont(tk::Font::named("Times-Roman", 15));
    card.setCopyFields();
    // Starting at 2 in steps of four visits the RGB text of every copy row.
    for (size_t i = 2; i < card.copyObjects.size(); i += 4) {
        EXPECT_TRUE(card.copyObjects[i]->isHidden());
        EXPECT_EQ(dynamic_cast<tk::Control*>(card.copyObjects[i])->font().name(), "Times-Roman");
    }

    // A rebuild for two colours: one copy row.
    s().colorCount = 2;
    // The rebuild reads the new colour count and drops the surplus rows: two colours leave the
    // four templates and one row of four copies.
    card.resetCopyFields();
    EXPECT_EQ(card.copyObjects.size(), 4u);
    EXPECT_EQ(card.subviews().size(), 8u);
    // With every template hidden the row height is -200000.
    for (tk::View* v : card.subArray) v->setHidden(true);
    // Hswatch is a stored value, so getMaxY has to run after the hidden flags change before the
    // new height can be read.
    card.getMaxY();
    EXPECT_EQ(card.Hswatch, -200000.0f);
}

// Ink values are inverted: 255 is no ink and 0 is full ink. Percentages are cut off, not rounded:
// (255 - 128) / 255 is 49.8 and gives 49, 64 gives 74.9 and so 74, and 254 gives 0.4 and so 0.
// heldCount keeps a colour count within 0 to 40.
TEST(LayoutCard, InkPercentagesAndNames) {
    const int16_t white[4] = {255, 255, 255, 255}, full[4] = {0, 0, 0, 0}, mid[4] = {128, 64, 255, 254};
    EXPECT_EQ(layout::cmykText(white), "CMYK: 0/0/0/0");
    EXPECT_EQ(layout::cmykText(full), "CMYK: 100/100/100/100");
    EXPECT_EQ(layout::cmykText(mid), "CMYK: 49/74/0/0");
    EXPECT_EQ(layout::heldCount(-3), 0);
    EXPECT_EQ(layout::heldCount(99), 40);
}

}  // namespace

namespace {

TEST_F(Layout, LogoRefitsToADroppedImage) {
    openReduced();
    openEditor();
    ed->logo->setFrame({300, 600, 100, 60});
    tk::Pasteboard pb;
    // The image is 4:1, so a logo 60 high becomes 60 x 4 = 240 wide. The image itself keeps its 40
    // pixels; only the frame is refitted.
    pb.writeImage(tk::Image::filled(40, 10, tk::Color{0, 0, 1, 1}));
    EXPECT_TRUE(tk::drop(*ed->logo, {5, 5}, pb).accepted());
    EXPECT_EQ(ed->logo->image().width(), 40);
    EXPECT_EQ(ed->logo->frame(), tk::Rect(300, 600, 240, 60));  // origin and height kept
}

}  // namespace
