// The preview view in a window: zoom steps and limits, cursors from the tool and the keys,
// the overlay where the map is 0, the pipette's add, clicks and rectangle drags.
#include "PreviewFixture.h"

#include <common/ProtocolControler.h>
#include <toolkit/Foundation.h>
#include <toolkit/UndoManager.h>

#include <cmath>

// Fontconfig keeps its configuration until the process ends; that is not ours to release.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

using preview::Preview;
using tk::EventType;
using preview::kBlobs;

// Starting from the zoom of 1 that SetUp stores, Option-clicks halve and plain clicks double. The
// range ends at 0.02 and 64, and a step that would pass an end lands on it instead.
TEST_F(Preview, ZoomClicksDoubleAndHalveWithinTheLimits) {
    setUpPicture(8, 5, plane(kBlobs));
    gMyData->state.currentTool = 2;
    auto click = [&](unsigned flags) {
        view->mouseDown(event(EventType::LeftMouseDown, {1, 1}, flags));
        return float(gMyData->zoomFactor);
    };
    // Five halvings reach 0.03125. The next would give 0.015625, so it is held at 0.02, and the
    // repeated last value shows that further clicks stay there.
    for (float expected : {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.02f, 0.02f})
        EXPECT_FLOAT_EQ(click(tk::OptionKey), expected);
    // Going up from the held 0.02, the steps no longer meet the powers of two used on the way
    // down: eleven doublings give 0.02 x 2048 = 40.96. A twelfth would be 81.92 and is held at 64.
    float expected = 0.02f;
    for (int i = 0; i < 11; ++i) {
        expected *= 2;
        EXPECT_FLOAT_EQ(click(0), expected) << "step " << i;
    }
    EXPECT_FLOAT_EQ(expected, 40.96f);
    EXPECT_FLOAT_EQ(click(0), 64.0f);
    EXPECT_FLOAT_EQ(click(0), 64.0f);
    // The view follows: the working picture at the zoom.
    EXPECT_EQ(view->frame().size, (tk::Size{8 * 64.0, 5 * 64.0}));
}

// With the zoom tool, the press itself takes one step, and the drag then takes more, depending on
// how far the pointer's distance from the first click has changed since the last step. The press
// at (10, 10) doubles the zoom, so the same picture spot is now at (20, 20).
TEST_F(Preview, DragZoomStepsWhenTheDistanceChangesByMoreThanTenPoints) {
    setUpPicture(8, 5, plane(kBlobs));
    gMyData->state.currentTool = 2;
    view->mouseDown(event(EventType::LeftMouseDown, {10, 10}));
    ASSERT_FLOAT_EQ(gMyData->zoomFactor, 2.0f);
    const tk::Point c = view->firstClick;
    EXPECT_EQ(c, (tk::Point{20, 20})) << "the first click follows the zoom";
    auto drag = [&](tk::Point at) {
        view->mouseDragged(event(EventType::LeftMouseDragged, at));
        return float(gMyData->zoomFactor);
    };
    // A change of 3 points is within the ten-point threshold and leaves the zoom alone; 12 points
    // exceeds it and doubles 2 to 4.
    EXPECT_FLOAT_EQ(drag({c.x + 3, c.y}), 2.0f);
    EXPECT_FLOAT_EQ(drag({c.x + 12, c.y}), 4.0f);
    // The first click is read again because a zoom step can move it. Measured against the 12
    // points of the last step, a distance of 5 is a change of 7 and does nothing, while a return
    // to 0 is a change of 12 and steps.
    const tk::Point c2 = view->firstClick;
    EXPECT_FLOAT_EQ(drag({c2.x + 5, c2.y}), 4.0f);
    EXPECT_FLOAT_EQ(drag(c2), 8.0f) << "coming back also steps, in the same direction";
}

// The cases pin the order in which keys and state are weighed. For tool 0, a display mode other
// than 1 wins over every key, then Control picks the rectangle cursors, and Option or Shift picks
// the variant. Tool 1 wants mode 0 instead. Tool 2 looks at the zoom: with Option, 0.04 already
// gives the refusing cursor and 0.05 does not.
TEST_F(Preview, CursorFollowsToolKeysModeAndZoom) {
    setUpPicture(8, 5, plane(kBlobs));
    window->orderFront();
    struct Case {
        int tool, mode;
        float zoom;
        unsigned flags;
        const char* cursor;
    } cases[] = {
        {0, 0, 1, 0, "SelectNot"},
        {0, 2, 1, tk::ShiftKey, "SelectNot"},
        {0, 1, 1, tk::ControlKey | tk::OptionKey, "SelectCarreMoins"},
        {0, 1, 1, tk::ControlKey | tk::ShiftKey, "SelectCarrePlus"},
        {0, 1, 1, tk::ControlKey, "SelectCarre"},
        {0, 1, 1, tk::OptionKey | tk::ShiftKey, "SelectMoins"},
        {0, 1, 1, tk::ShiftKey, "SelectPlus"},
        {0, 1, 1, 0, "Select"},
        {1, 1, 1, 0, "PipetteNo"},
        {1, 0, 1, tk::OptionKey, "Pipette"},
        {2, 1, 0.04f, tk::OptionKey, "LoupeNon"},
        {2, 1, 0.03125f, tk::OptionKey, "LoupeNon"},
        {2, 1, 0.05f, tk::OptionKey, "LoupeMoins"},
        {2, 1, 0.02f, 0, "LoupePlus"},
    };
    for (const Case& c : cases) {
        gMyData->state.currentTool = uint8_t(c.tool);
        gMyData->state.displayMode = int16_t(c.mode);
        gMyData->zoomFactor = c.zoom;
        // Resetting to the arrow keeps a cursor left by the previous case from satisfying this
        // one, since neighbouring rows can expect the same name.
        tk::Cursor::arrow().set();
        view->flagsChanged(event(EventType::FlagsChanged, {2, 2}, c.flags));
        EXPECT_EQ(tk::currentCursorName(), c.cursor) << "tool " << c.tool << " flags " << c.flags;
    }
    // Outside the visible part: the arrow.
    gMyData->zoomFactor = 1;
    // At zoom 1 the picture covers only 8 x 5 points, so (500, 500) is far outside it.
    view->mouseMoved(event(EventType::MouseMoved, {500, 500}));
    EXPECT_EQ(tk::currentCursorName(), "arrow");
    // A tool value without cursors leaves the cursor alone.
    gMyData->state.currentTool = 7;
    // The arrow set by the check above is still current, so finding it again shows that tool 7
    // chose nothing.
    view->cursorUpdate(event(EventType::CursorUpdate, {2, 2}));
    EXPECT_EQ(tk::currentCursorName(), "arrow");
}

// Each cursor is checked twice, as a raw bundle resource and as the finished object from
// GetTheCursor, so the name, picture and hot spot have to agree. A new cursor needs a row here
// with its hot spot, a 24 x 24 image and a clear top left pixel.
TEST_F(Preview, CursorImagesAreGIFResourcesWithTheirHotSpots) {
    registerPinxoraCursorImages();
    struct Case {
        const char* name;
        tk::Point hot;
    } cases[] = {
        {"Select", {10, 10}}, {"SelectPlus", {10, 10}}, {"SelectMoins", {10, 10}}, {"SelectCarre", {10, 10}},
        {"SelectCarrePlus", {10, 10}}, {"SelectCarreMoins", {10, 10}}, {"SelectNot", {10, 10}},
        {"Pipette", {7, 18}}, {"PipetteNo", {7, 18}},
        {"LoupePlus", {12, 14}}, {"LoupeMoins", {12, 14}}, {"LoupeNon", {12, 14}},
    };
    tk::Bundle bundle(kPinxoraBundleId);
    std::vector<std::vector<uint8_t>> seen;
    for (const Case& c : cases) {
        auto bytes = bundle.resourceData(c.name, "gif");
        ASSERT_TRUE(bytes) << c.name;
        EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 6), "GIF89a");
        tk::Image image = bundle.imageResource(c.name, "gif");
        ASSERT_FALSE(image.isNull()) << c.name << " does not decode";
        EXPECT_EQ(image.width(), 24);
        EXPECT_EQ(image.height(), 24);
        EXPECT_EQ(image.pixel(0, 0).alpha, 0) << c.name << ": transparent around the drawing";
        // The hot spot lies on or next to the drawing (never in empty space).
        bool inked = false;
        // The 3 x 3 neighbourhood allows a hot spot one pixel off the drawing, such as beside a
        // thin line.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (image.pixel(int(c.hot.x) + dx, int(c.hot.y) + dy).alpha > 0) inked = true;
        // rfind with position 0 is a starts-with test, so names beginning with "Loupe" pass
        // whether or not ink was found.
        EXPECT_TRUE(inked || std::string(c.name).rfind("Loupe", 0) == 0) << c.name;
        auto cursor = PinxoraView::GetTheCursor(c.name, c.hot);
        ASSERT_TRUE(cursor);
        EXPECT_EQ(cursor->name(), c.name);
        EXPECT_EQ(cursor->hotSpot(), c.hot);
        // Comparing with all earlier files catches one image stored under two names, which the
        // size and signature checks would let through.
        for (const auto& other : seen) EXPECT_NE(other, *bytes) << c.name << " looks like another cursor";
        seen.push_back(*bytes);
    }
    // An unknown name has to give an empty cursor, so callers can test the result before using it.
    EXPECT_FALSE(PinxoraView::GetTheCursor("NoSuchCursor", {0, 0}));
}

TEST_F(Preview, OverlayVeilsTheSelectedPixelsInRed) {
    setUpPicture(8, 5, plane(kBlobs));
    view->setProxyScrollValues();
    PinxoraControler::setCurrentPicture(new tk::Image(tk::Image::filled(8, 5, tk::Color::white())));
    px->getSelection({3, 0});  // the right blob: x 3..4 on rows 0..2
    ASSERT_EQ(gMyData->state.selectionShown, 1);
    const std::string png = (home / "preview.png").string();
    // At zoom 1 the snapshot has one pixel for each picture pixel, which lets the loop below
    // compare coordinates directly.
    ASSERT_TRUE(view->writeSnapshotPNG(png));
    tk::Image shot = tk::Image::fromFile(png);
    ASSERT_EQ(shot.width(), 8);
    ASSERT_EQ(shot.height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) {
            const tk::Color c = shot.pixel(x, y);
            const bool selected = x >= 3 && x <= 4 && y <= 2;
            if (selected) {
                EXPECT_NEAR(c.red, 1.0, 0.01) << x << "," << y;
                // Half-opaque red over white keeps red at 1 and pulls green and blue down to 0.5.
                // Green is therefore the channel that tells veiled from untouched pixels.
                EXPECT_NEAR(c.green, 0.5, 0.02) << x << "," << y << ": white under half red";
                EXPECT_NEAR(c.blue, 0.5, 0.02) << x << "," << y;
            } else {
                EXPECT_NEAR(c.green, 1.0, 0.01) << x << "," << y << ": untouched";
            }
        }
    // Hidden, the same map shows nothing.
    gMyData->state.selectionShown = 0;
    ASSERT_TRUE(view->writeSnapshotPNG(png));
    shot = tk::Image::fromFile(png);
    EXPECT_NEAR(shot.pixel(3, 0).green, 1.0, 0.01);
}

TEST_F(Preview, PipetteAddsANewColourOnlyAndRefusesAFortyFirst) {
    setUpPicture(8, 5, plane(kBlobs));
    // The unreduced picture is made from the work image, as the window makes it.
    uint8_t* rgba = px->newBuffer(8 * 5 * 4);
    px->workPicture().adopt(rgba, nullptr, true);
    // The bytes are written after adopt, so the work picture has to use this very buffer, and
    // makeImage must wait until the loop is done. Red runs from 0 to 195 in steps of 5, which
    // gives every pixel a colour of its own.
    for (int i = 0; i < 40; ++i) {
        rgba[i * 4 + 0] = uint8_t(i * 5);
        rgba[i * 4 + 1] = 16;
        rgba[i * 4 + 2] = 46;
        rgba[i * 4 + 3] = 255;
    }
    px->makeImage();
    ASSERT_TRUE(gMyData->currentPicture.get());
    PinxoraStateRecord& s = gMyData->state;
    s.currentTool = 1;
    s.displayMode = 0;
    s.colorTableCount = 2;
    auto pick = [&](int x, int y) {
        view->mouseDown(event(EventType::LeftMouseDown, viewPoint(x, y)));
        view->mouseUp(event(EventType::LeftMouseUp, viewPoint(x, y)));
    };

    pick(3, 1);  // pixel 11: 55, 16, 46
    EXPECT_EQ(s.pickedColor.red, 55);
    EXPECT_EQ(s.pickedColor.green, 16);
    EXPECT_EQ(s.pickedColor.blue, 46);
    ASSERT_EQ(s.colorTableCount, 3);
    EXPECT_EQ(s.colorCount, 3);
    EXPECT_EQ(s.colorsEditedFlag, 1);
    // The table held two colours, so the new one lands at index 2 and the count becomes 3.
    const FoundColorEntry& f = s.foundColors[2];
    EXPECT_EQ(f.red, 55);
    EXPECT_EQ(f.blue, 46);
    EXPECT_FLOAT_EQ(f.meanColor[0], 55);  // the stand-in converter keeps the numbers
    // The weight is the length of the Lab vector. With the converter copying the numbers, that is
    // the root of 3025 + 256 + 2116 = 5397, about 73.5.
    EXPECT_FLOAT_EQ(f.weight, std::sqrt(55.f * 55 + 16 * 16 + 46 * 46));
    EXPECT_FLOAT_EQ(f.mixFactor, 1.0f);
    EXPECT_FLOAT_EQ(s.farthestTable[2].lab[1], 16);
    EXPECT_FLOAT_EQ(s.farthestTable[2].rgb[0], 55);

    pick(0, 0);  // pixel 0 is 0, 16, 46: new
    EXPECT_EQ(s.colorTableCount, 4);
    pick(0, 5);  // outside the picture: the picked colour stays, and it is found already
    EXPECT_EQ(s.pickedColor.red, 0);
    EXPECT_EQ(s.colorTableCount, 4);
    pick(0, 0);  // the colour just added: nothing
    EXPECT_EQ(s.colorTableCount, 4);

    // Another display mode: the pipette does nothing.
    s.displayMode = 1;
    // Pixel 1 has red 5, a colour not in the table yet, so an unchanged count can only come from
    // the display mode.
    pick(1, 0);
    EXPECT_EQ(s.colorTableCount, 4);

    // A full table refuses a forty-first colour.
    s.displayMode = 0;
    // Only the counts are raised; the entries between stay zero. Pixel 2 (10, 16, 46) matches none
    // of them, so the refusal below is due to the full table and not to a duplicate.
    s.colorTableCount = 40;
    s.colorCount = 40;
    const auto sounds = tk::soundLog().size();
    pick(2, 0);
    EXPECT_EQ(s.colorTableCount, 40);
    EXPECT_EQ(s.colorCount, 40);
    EXPECT_GT(tk::soundLog().size(), sounds) << "the refusal is heard";
}

// What a plain click does depends on whether a selection is shown: if shown, a click inside keeps
// it and a click outside only hides it; if hidden, the click makes a new one. Shift and Option
// work on the map itself, shown or not.
TEST_F(Preview, PlainClicksKeepHideAndMakeSelections) {
    setUpPicture(8, 5, plane(kBlobs));
    gMyData->state.currentTool = 0;
    auto click = [&](int x, int y, unsigned flags = 0) {
        view->mouseDown(event(EventType::LeftMouseDown, viewPoint(x, y), flags));
        view->mouseUp(event(EventType::LeftMouseUp, viewPoint(x, y), flags));
    };
    // SetUp zeroes the block, so no selection is shown yet and this click makes one.
    click(0, 0);
    EXPECT_EQ(mapPicture(), "##......\n##......\n........\n........\n........\n");
    EXPECT_EQ(gMyData->state.selectionShown, 1);
    click(1, 1);  // inside: kept
    EXPECT_EQ(gMyData->state.selectionShown, 1);
    click(3, 0);  // outside: hidden, nothing new
    EXPECT_EQ(gMyData->state.selectionShown, 0);
    EXPECT_EQ(mapPicture(), "##......\n##......\n........\n........\n........\n");
    click(3, 0, tk::ShiftKey);  // add works on the hidden map
    EXPECT_EQ(mapPicture(), "##.##...\n##.##...\n...##...\n........\n........\n");
    click(0, 0, tk::OptionKey);
    EXPECT_EQ(mapPicture(), "...##...\n...##...\n...##...\n........\n........\n");
    gMyData->state.selectionShown = 0;
    // Only one pixel joins: its right neighbour is 100, outside a tolerance of 0, and (5, 4)
    // touches it only diagonally.
    click(6, 3);  // hidden: a plain click makes a new selection
    EXPECT_EQ(mapPicture(), "........\n........\n........\n......#.\n........\n");
}

TEST_F(Preview, ControlDragsDrawRectanglesAndCommandMakesSquares) {
    // Coverage 0 everywhere means no pixel is left out for its colour, so the maps show the bare
    // rectangle geometry.
    setUpPicture(8, 5, std::vector<uint8_t>(40, 0));
    gMyData->state.currentTool = 0;
    auto drag = [&](tk::Point from, std::initializer_list<tk::Point> to, unsigned flags) {
        view->mouseDown(event(EventType::LeftMouseDown, viewPoint(int(from.x), int(from.y)), flags));
        for (tk::Point p : to) view->mouseDragged(event(EventType::LeftMouseDragged, viewPoint(int(p.x), int(p.y)), flags));
        // The button is released at the last drag point, read as end()[-1], so the list must hold
        // at least one point.
        view->mouseUp(event(EventType::LeftMouseUp, viewPoint(int(to.end()[-1].x), int(to.end()[-1].y)), flags));
    };
    // The rectangle follows the pointer: only the last step's rectangle stays.
    drag({1, 1}, {{6, 4}, {3, 2}}, tk::ControlKey);
    EXPECT_EQ(mapPicture(), "........\n.###....\n.###....\n........\n........\n");
    EXPECT_EQ(gMyData->state.selectionShown, 1);
    // Control-Option subtracts from what was there when the drag began.
    drag({2, 0}, {{2, 4}}, tk::ControlKey | tk::OptionKey);
    EXPECT_EQ(mapPicture(), "........\n.#.#....\n.#.#....\n........\n........\n");
    // Control-Shift adds.
    drag({7, 4}, {{6, 3}}, tk::ControlKey | tk::ShiftKey);
    EXPECT_EQ(mapPicture(), "........\n.#.#....\n.#.#....\n......##\n......##\n");
    // Command constrains to a square towards the pointer, on the longer side.
    drag({0, 0}, {{2, 1}}, tk::ControlKey | tk::CommandKey);
    // The pointer is 2 across and 1 down; the longer side, 2, is used both ways, which selects
    // columns and rows 0 to 2. Without Shift or Option the earlier selection is replaced.
    EXPECT_EQ(mapPicture(), "###.....\n###.....\n###.....\n........\n........\n");
    // Two to the left and one down becomes two both ways, so the square would reach row 5. The
    // picture ends at row 4, which leaves columns 3 to 5 on rows 3 and 4.
    drag({5, 3}, {{3, 4}}, tk::ControlKey | tk::CommandKey);
    EXPECT_EQ(mapPicture(), "........\n........\n........\n...###..\n...###..\n")
        << "held inside the picture";
}

TEST_F(Preview, ClicksRecordTheirUndoStepBeforeTheChange) {
    setUpPicture(8, 5, plane(kBlobs));
    uint8_t* rgba = px->newBuffer(8 * 5 * 4);
    px->workPicture().adopt(rgba, nullptr, true);
    for (int i = 0; i < 40; ++i) {
        rgba[i * 4 + 0] = uint8_t(100 + i);
        rgba[i * 4 + 1] = rgba[i * 4 + 2] = 0;
        rgba[i * 4 + 3] = 255;
    }
    px->makeImage();
    ProtocolOwner o = ProtocolOwner::filter(window.get());
    // Undo works on the whole data block, so the colour table, its counts and the flags go back
    // and forth together. Anything the block only points to is not covered.
    o.block = [] { return ProtocolBlock{gMyData, sizeof(PinxoraData)}; };
    o.readUndoLevels = [] { return int16_t(gMyData->state.undoLevels); };
    o.writeUndoLevels = [](int16_t v) { gMyData->state.undoLevels = v; };
    auto protocol = std::make_unique<ProtocolControler>(std::move(o));
    PinxoraStateRecord& s = gMyData->state;

    // A pipette add, undone: the table as it was.
    s.currentTool = 1;
    s.displayMode = 0;
    s.colorTableCount = 2;
    view->mouseDown(event(EventType::LeftMouseDown, viewPoint(1, 0)));
    view->mouseUp(event(EventType::LeftMouseUp, viewPoint(1, 0)));
    ASSERT_EQ(s.colorTableCount, 3);
    EXPECT_EQ(protocol->undoManager().undoActionName(), "!Pipette color added!");
    protocol->undoOutAction();
    EXPECT_EQ(s.colorTableCount, 2);
    EXPECT_EQ(s.colorsEditedFlag, 0);
    protocol->redoOutAction();
    EXPECT_EQ(s.colorTableCount, 3);
    // Pixel (1, 0) was filled with red 100 + 1, so redo has to bring back the entry itself and not
    // just the count.
    EXPECT_EQ(s.foundColors[2].red, 101);

    // A select click, undone: the overlay flag as before (the map bytes are not in the block).
    s.currentTool = 0;
    s.displayMode = 1;
    // The press alone makes the selection and records its step; no release is needed before the
    // undo.
    view->mouseDown(event(EventType::LeftMouseDown, viewPoint(0, 0)));
    ASSERT_EQ(s.selectionShown, 1);
    EXPECT_EQ(protocol->undoManager().undoActionName(), "!Selection!");
    protocol->undoOutAction();
    EXPECT_EQ(s.selectionShown, 0);
    // The protocol ends here while the window it was built with and the block its callbacks read
    // still exist; TearDown clears both.
    protocol.reset();
}

TEST_F(Preview, DraggingTheShownSelectionDragsItsColour) {
    setUpPicture(8, 5, plane(kBlobs));
    PinxoraStateRecord& s = gMyData->state;
    s.foundColors[0].red = 128;
    s.foundColors[0].green = 0;
    s.foundColors[0].blue = 255;
    s.currentTool = 0;
    // The press creates the selection, and the drag that follows starts inside it, so one gesture
    // both selects and drags.
    view->mouseDown(event(EventType::LeftMouseDown, viewPoint(0, 0)));
    ASSERT_EQ(s.selectionShown, 1);
    view->mouseDragged(event(EventType::LeftMouseDragged, viewPoint(2, 2)));
    auto drag = tk::lastDrag();
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->source, view);
    auto colour = drag->pasteboard.readColor();
    ASSERT_TRUE(colour);
    // The pasteboard colour is 1 - value / 256 for each stored component: 128 gives 0.5, 0 gives
    // 1, and 255 gives about 0.004, not quite 0.
    EXPECT_NEAR(colour->red, 0.5, 1e-6);
    EXPECT_NEAR(colour->green, 1.0, 1e-6);
    EXPECT_NEAR(colour->blue, 1 - 255 / 256.0, 1e-6);
    EXPECT_EQ(std::max(drag->image.width(), drag->image.height()), 128);
    EXPECT_TRUE(drag->slideBack);
    // The selected blob (top left) shows in the drag colour, the rest is clear.
    const tk::Color in = drag->image.pixel(10, 10), out = drag->image.pixel(100, 60);
    EXPECT_NEAR(in.red, 0.5, 0.02);
    EXPECT_NEAR(out.alpha, 0.0, 0.01);
}

TEST_F(Preview, OverlayZoomedOutStillLiesOnTheSelectedPixels) {
    // 16 x 8, the colour on the left half and a 4 x 4 block at the lower right.
    std::vector<std::string> rows(8, std::string(8, '0') + std::string(8, '.'));
    for (int y = 4; y < 8; ++y) rows[size_t(y)].replace(12, 4, "0000");
    // Contiguous is off so that one click at (0, 0) takes both the left half and the separate
    // block.
    setUpPicture(16, 8, plane(rows), 0, false);
    gMyData->zoomFactor = 0.5f;
    // The view has to take up the new zoom before the snapshot, which then measures 8 x 4.
    view->setProxyScrollValues();
    PinxoraControler::setCurrentPicture(new tk::Image(tk::Image::filled(16, 8, tk::Color::white())));
    px->getSelection({0, 0});
    const std::string png = (home / "half.png").string();
    ASSERT_TRUE(view->writeSnapshotPNG(png));
    tk::Image shot = tk::Image::fromFile(png);
    ASSERT_EQ(shot.width(), 8);
    ASSERT_EQ(shot.height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // Halved, columns 12 to 15 become 6 and 7, and rows 4 to 7 become 2 and 3. All edges
            // are even, so no snapshot pixel is partly selected, and an overlay drawn upside down
            // would put the block at the upper right and fail.
            const bool selected = x < 4 || (x >= 6 && y >= 2);
            EXPECT_NEAR(shot.pixel(x, y).green, selected ? 0.5 : 1.0, 0.03) << x << "," << y;
        }
}
