// The found-colours palette in the main window, in process: its drawing, the clicks on eyes
// and rows, the removal, the drag out, and the drops with the planes they write, their
// refusals and their undo steps.
#include "PaletteFixture.h"

#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>

#include <algorithm>
#include <cstdio>

// Fontconfig keeps its configuration until the process ends; that is not ours to release.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace palette;

// Coordinates are truncated, so a point such as (60, 13.7) reads the pixel that contains it.
tk::Color pixelAt(const tk::Image& im, double x, double y) { return im.pixel(int(x), int(y)); }
// Adding 0.5 before the cut rounds to the nearest level. Without it a channel stored as 7/255
// could come back as 6 through floating-point error.
int to255(double v) { return int(v * 255 + 0.5); }

// ---- Drawing ----

TEST_F(Palette, DrawsEyesChipsNotesAndTheActiveFrame) {
    openReduced();
    state().foundColors[1].visible = 0;
    state().activeColor = 2;
    FoundColors& v = view();
    const tk::Rect b = v.bounds();
    ASSERT_EQ(b.width(), 150);
    tk::BitmapContext ctx(int(b.width()), int(b.height()), tk::ColorSpace::deviceRGB());
    // The translation and the negative scale turn the y axis over, so a row's view coordinate,
    // counted down from the top, is also its pixel row in the image read below.
    ctx.translate(0, b.height());
    ctx.scale(1, -1);
    state().pickedColor.red = 7;  // the pipette's sample survives a redraw
    v.draw(ctx, b);
    EXPECT_EQ(state().pickedColor.red, 7);
    const tk::Image im = ctx.makeImage();
    for (int i = 0; i < 4; ++i) {
        // Rows start at y 5 and are 22 high; 8 more is the middle of a 16-pixel icon. Row 2 gives
        // 5 + 44 + 8 = 57.
        const double y = 5 + 22 * i + 8;
        const tk::Color chip = pixelAt(im, 60, y);
        const FoundColorEntry& f = state().foundColors[i];
        EXPECT_EQ(to255(chip.red), int(f.red)) << "row " << i;
        EXPECT_EQ(to255(chip.green), int(f.green)) << "row " << i;
        EXPECT_EQ(to255(chip.blue), int(f.blue)) << "row " << i;
        EXPECT_GT(pixelAt(im, 150 - 27 + 8, y).alpha, 0) << "note button of row " << i;
    }
    // The open eyes look alike, the closed one differs.
    auto eye = [&](int row) {
        // Packs the 16 x 16 pixels of a row's eye into one number per pixel, alpha included, so
        // that comparing two vectors compares the whole icons.
        std::vector<uint32_t> px;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const tk::Color c = pixelAt(im, 5 + x, 5 + 22 * row + y);
                px.push_back(uint32_t(to255(c.red)) << 24 | uint32_t(to255(c.green)) << 16 |
                             uint32_t(to255(c.blue)) << 8 | uint32_t(to255(c.alpha)));
            }
        return px;
    };
    // Row 2 is also the active one, so equality here shows as well that its frame does not reach
    // into the eye's area.
    EXPECT_EQ(eye(0), eye(2));
    EXPECT_NE(eye(0), eye(1));
    // The blue frame around row 2 only; nothing drawn on the empty row 4.
    const tk::Color frame = pixelAt(im, 4, 5 + 22 * 2 + 8);
    // x 4 is the column just left of the eyes, where the frame's edge runs. The same column on row
    // 0 must hold no blue.
    EXPECT_EQ(to255(frame.blue), 255);
    EXPECT_EQ(to255(frame.red), 0);
    EXPECT_EQ(to255(pixelAt(im, 4, 5 + 22 * 0 + 8).blue), 0);
    EXPECT_EQ(pixelAt(im, 60, 5 + 22 * 4 + 8).alpha, 0);
}

TEST_F(Palette, ImagesAreRegisteredGIFsOfTheBundle) {
    openReduced();
    for (const char* name : {"EyeOpen", "EyeClosed", "ColorDetail"}) {
        const tk::Image im = tk::Bundle(kPinxoraBundleId).imageResource(name, "gif");
        ASSERT_FALSE(im.isNull()) << name;
        EXPECT_EQ(im.width(), 16);
        EXPECT_EQ(im.height(), 16);
    }
    // An unknown name gives empty data, which a caller can test for.
    EXPECT_TRUE(foundColorsImageGIF("Nothing").empty());
}

// ---- Clicks ----

TEST_F(Palette, EyeClicksShowAndHideColours) {
    openReduced();
    struct Case { unsigned flags; int row; std::array<int, 4> visible; };
    // The cases run in this order on one palette, and each expectation builds on the one before.
    // The last click reopens the eye that the Control click closed, and the chip check after the
    // loop relies on all four being visible again.
    const Case cases[] = {
        {0, 1, {1, 0, 1, 1}},                // a plain click inverts that colour
        {tk::OptionKey, 2, {0, 0, 1, 0}},    // Option: only the clicked colour
        {tk::ControlKey, 3, {1, 1, 1, 0}},   // Control: every colour but the clicked one
        {0, 3, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        // x 10 lies in the eye column, which covers x 5 to 20.
        click(c.row, 10, c.flags);
        EXPECT_EQ(state().activeColor, c.row);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(int(state().foundColors[i].visible), c.visible[i]) << "row " << i;
    }
    // A click on the chip makes the colour active and leaves the eyes alone.
    click(1, 60);
    EXPECT_EQ(state().activeColor, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(int(state().foundColors[i].visible), 1);
}

TEST_F(Palette, ClicksBelowTheColoursTouchNoColour) {
    openReduced();
    const int16_t active = state().activeColor;
    const auto before = stateBytes();
    // An empty row becomes the active colour and nothing more, eye column or note column.
    click(6, 10, tk::OptionKey);
    click(6, 140);
    EXPECT_EQ(state().activeColor, 6);
    EXPECT_FALSE(px->myPopover() && px->myPopover()->isShown());
    // The active row is the one change expected so far. Putting it back lets the byte comparison
    // cover the whole rest of the record.
    state().activeColor = active;
    EXPECT_EQ(stateBytes(), before);
    // At 40 and beyond there is no row at all: nothing changes.
    click(2);
    // Row 40 would begin at 5 + 22 * 40 = 885, so y 887 is just inside it. The first press is in
    // the eye column, the second in the note column.
    view().mouseDown(event(tk::EventType::LeftMouseDown, {10, 5 + 22 * 40 + 2}));
    view().mouseDown(event(tk::EventType::LeftMouseDown, {140, 5 + 22 * 40 + 2}));
    EXPECT_EQ(state().activeColor, 2);
    // Kind 2 is a kind whose colours a right click does remove, so here only the emptiness of row
    // 5 can be what keeps the count at 4.
    state().sourceKind = 2;
    rightClick(5);
    EXPECT_EQ(state().colorCount, 4);
}

// ---- Removal ----

TEST_F(Palette, RightClickRemovesAColourFromEveryColourway) {
    openReduced();
    PinxoraStateRecord& s = state();
    s.sourceKind = 2;
    for (int v = 0; v < kVariantCount; ++v)
        for (int c = 0; c < 4; ++c) {
            // Each value names its own place: 203 is colourway 2, colour 3. After the removal a
            // wrong shift or a mixed-up colourway therefore shows in the number itself.
            s.variantColors.at(v, c).red = uint16_t(v * 100 + c);
            s.renderedColors.at(v, c).green = uint16_t(v * 100 + c);
            s.variantes[v].colorNames[c].bytes[0] = 1;
            s.variantes[v].colorNames[c].bytes[1] = uint8_t('A' + c);
        }
    // These have to be copies, since s refers to the live record and the removal moves the entries
    // inside it.
    const FoundColorEntry f1 = s.foundColors[1], f2 = s.foundColors[2], f3 = s.foundColors[3];
    // Starting from the reduced display makes the return to mode 0 visible; from mode 0 the later
    // check would prove nothing.
    s.displayMode = 1;
    const int steps = undoSteps();
    rightClick(0);
    EXPECT_EQ(s.colorCount, 3);
    EXPECT_EQ(s.colorTableCount, 3);
    EXPECT_EQ(std::memcmp(&s.foundColors[0], &f1, sizeof f1), 0);
    EXPECT_EQ(std::memcmp(&s.foundColors[1], &f2, sizeof f2), 0);
    EXPECT_EQ(std::memcmp(&s.foundColors[2], &f3, sizeof f3), 0);
    for (int v = 0; v < kVariantCount; ++v)
        for (int c = 0; c < 3; ++c) {
            // Slot c now holds what was in slot c + 1: in colourway 2, slot 0 reads 201.
            EXPECT_EQ(int(s.variantColors.at(v, c).red), v * 100 + c + 1);
            EXPECT_EQ(int(s.renderedColors.at(v, c).green), v * 100 + c + 1);
            EXPECT_EQ(s.variantes[v].colorNames[c].bytes[1], uint8_t('A' + c + 1));
        }
    EXPECT_EQ(s.colorsEditedFlag, 1);
    EXPECT_EQ(s.displayMode, 0);
    EXPECT_EQ(px->segmentedControl->selectedSegment(), 0);
    EXPECT_FALSE(px->okPop->isEnabled());
    EXPECT_EQ(px->colorsWanted->intValue(), 3);
    EXPECT_EQ(undoSteps(), steps) << "a removal records no step";

    // The last row goes without touching the others.
    const auto kept = s.foundColors[0];
    // Three colours are left, so row 2 is the last and no entry has to move up.
    rightClick(2);
    EXPECT_EQ(s.colorCount, 2);
    EXPECT_EQ(std::memcmp(&s.foundColors[0], &kept, sizeof kept), 0);
}

TEST_F(Palette, RightClickKeepsTheColoursOfLayersAndChannels) {
    openReduced();
    // Only the source kind differs from the removal test above; the same click on the same row
    // must leave the count alone.
    for (int kind : {1, 3}) {
        state().sourceKind = int16_t(kind);
        rightClick(0);
        EXPECT_EQ(state().colorCount, 4) << "kind " << kind;
    }
}

// ---- Drag out ----

TEST_F(Palette, DraggingTakesTheActiveColourOut) {
    openReduced();
    click(2);
    // The press made by click(2) set the active colour, and the drag takes its colour from there.
    view().mouseDragged(event(tk::EventType::LeftMouseDragged, rowPoint(2, 70)));
    auto drag = tk::lastDrag();
    ASSERT_TRUE(drag.has_value());
    EXPECT_EQ(drag->source, &view());
    EXPECT_EQ(drag->image.width(), 32);
    EXPECT_EQ(drag->image.height(), 16);
    const auto c = drag->pasteboard.readColor();
    ASSERT_TRUE(c.has_value());
    const FoundColorEntry& f = state().foundColors[2];
    EXPECT_EQ(to255(c->red), int(f.red));
    EXPECT_EQ(to255(c->green), int(f.green));
    EXPECT_EQ(to255(c->blue), int(f.blue));
    // Comparing the whole list shows that the colour is the only type offered.
    EXPECT_EQ(drag->pasteboard.types(), std::vector<std::string>{tk::kColorPasteboardType});
}

// ---- Drops ----

TEST_F(Palette, OnlyThePaletteAndThePreviewMayDrop) {
    openReduced();
    tk::View other(tk::Rect{0, 0, 10, 10});
    const int steps = undoSteps();
    // A null source stands for a drag that comes from no view of this process; the second source
    // is a view, but neither the palette nor the preview.
    EXPECT_FALSE(dropOn(0, nullptr).accepted());
    EXPECT_FALSE(dropOn(0, &other).accepted());
    EXPECT_EQ(undoSteps(), steps);
    EXPECT_EQ(state().colorCount, 4);
}

TEST_F(Palette, MergeTakesTheUnionAndRemovesTheColourEverywhere) {
    openReduced();
    PinxoraStateRecord& s = state();
    std::vector<Plane> p;
    for (int c = 0; c < 4; ++c) p.push_back(plane(c));
    for (int v = 0; v < kVariantCount; ++v)
        for (int c = 0; c < 4; ++c) {
            s.variantColors.at(v, c).blue = uint16_t(v * 10 + c);
            s.variantes[v].colorNames[c].bytes[0] = 1;
            s.variantes[v].colorNames[c].bytes[1] = uint8_t('a' + c);
        }
    const FoundColorEntry f3 = s.foundColors[3];
    click(2);  // the drag starts from the active colour
    // Taken after the click, because the click changes the active row and undo returns to the
    // state just before the drop.
    const auto before = stateBytes();
    const int steps = undoSteps();

    ASSERT_TRUE(dropOn(0, &view()).accepted());
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(lastStep(), "!CopyColorToVar!");
    EXPECT_EQ(s.colorCount, 3);
    EXPECT_EQ(s.colorTableCount, 3);
    EXPECT_EQ(s.activeColor, 2) << "the active colour keeps its number";
    Plane u(64);
    // In a plane 0 is full coverage and 255 is none, so the smaller byte is the stronger ink and
    // the minimum is the union: 30 and 255 give 30.
    for (size_t i = 0; i < 64; ++i) u[i] = std::min(p[0][i], p[2][i]);
    EXPECT_EQ(plane(0), u);
    EXPECT_EQ(plane(1), p[1]);
    // Colour 2 is gone, so colour 3 with its plane, entry, colourway values and names now sits in
    // slot 2.
    EXPECT_EQ(plane(2), p[3]);
    EXPECT_EQ(std::memcmp(&s.foundColors[2], &f3, sizeof f3), 0);
    for (int v = 0; v < kVariantCount; ++v) {
        EXPECT_EQ(int(s.variantColors.at(v, 1).blue), v * 10 + 1);
        EXPECT_EQ(int(s.variantColors.at(v, 2).blue), v * 10 + 3);
        EXPECT_EQ(s.variantes[v].colorNames[2].bytes[1], uint8_t('d'));
    }

    px->undoButton->performClick();
    EXPECT_EQ(stateBytes(), before);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plane(c), p[c]) << c;
}

TEST_F(Palette, MergeKeepsThePictureOfTheDisplayMode) {
    openReduced();
    // The lambda returns a value, so it cannot use ASSERT_NE, which needs a void function. It uses
    // EXPECT_NE and falls back to a default colour instead of reading through a null picture.
    auto blockColour = [] {
        const tk::Image* pic = gMyData->currentPicture.get();
        EXPECT_NE(pic, nullptr);
        const tk::Color c = pic ? pic->pixel(9, 1) : tk::Color{};  // block 2: x 8..11
        return std::array<int, 3>{to255(c.red), to255(c.green), to255(c.blue)};
    };
    state().displayMode = 0;
    px->redraw();
    const auto original = blockColour();
    // Finds the colour that covers block 2 almost fully (below 8 of 255). That colour has to be
    // the one merged away, otherwise the block would keep its look and the final comparison could
    // not tell a merge from none.
    int from = -1;
    for (int k = 0; k < 4; ++k)
        if (plane(k)[9] < 8) from = k;
    ASSERT_GE(from, 0);
    ASSERT_TRUE(paletteDrop(from, from == 0 ? 1 : 0).accepted());
    EXPECT_EQ(blockColour(), original) << "the unreduced picture stays under Original";
    state().displayMode = 1;
    px->redraw();
    EXPECT_NE(blockColour(), original) << "the result shows the merge";
}

TEST_F(Palette, PaletteDropsOnItselfOrBelowRecordAStepAndChangeNothing) {
    openReduced();
    const int steps = undoSteps();
    const Plane p0 = plane(0);
    EXPECT_TRUE(paletteDrop(1, 1).accepted());
    EXPECT_TRUE(paletteDrop(1, 7).accepted());
    // Both drops count as steps even though no colour or plane changed, so undo has two entries to
    // go through.
    EXPECT_EQ(undoSteps(), steps + 2);
    EXPECT_EQ(state().colorCount, 4);
    EXPECT_EQ(plane(0), p0);
}

TEST_F(Palette, OptionMergeWeighsTheColours) {
    openReduced();
    struct Case { float wFrom, wInto; uint8_t a, b, expected; };
    // B := min(A * fa, B * fb): ratio into/from; above 1 scales A down, else B.
    const Case cases[] = {
        {50, 100, 200, 180, 100},  // ratio 2: A x 0.5
        {100, 50, 200, 180, 90},   // ratio 0.5: B x 0.5
        {0, 100, 200, 180, 180},   // weight 0: the plain union
        {100, 0, 200, 180, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wFrom) + " into " + std::to_string(c.wInto));
        // An accepted merge leaves only three colours, so each case starts again from a fresh
        // reduction.
        close();
        openReduced();
        state().foundColors[1].weight = c.wFrom;
        state().foundColors[0].weight = c.wInto;
        Plane a = filled(c.a), b = filled(c.b);
        a[0] = 0;     // full colour of `from` stays full
        b[1] = 255;   // none of `into` takes the weighted `from`
        setPlane(1, a);
        setPlane(0, b);
        // The drop helper takes no modifier argument, so Option is held for the whole process
        // while the drop runs.
        tk::holdModifiers(tk::OptionKey);
        ASSERT_TRUE(paletteDrop(1, 0).accepted());
        tk::holdModifiers(0);
        const Plane m = plane(0);
        ASSERT_EQ(m.size(), 64u);
        EXPECT_EQ(m[0], 0);
        EXPECT_EQ(int(m[2]), int(c.expected));
        // A zero weight on either side switches the weighting off, which also keeps the ratio from
        // dividing by zero.
        const bool weighted = c.wFrom > 0 && c.wInto > 0;
        const float ratio = weighted ? c.wInto / c.wFrom : 1;
        const float fa = ratio > 1 ? 1 / ratio : 1, fb = ratio > 1 ? 1 : ratio;
        // Pixel 1 has 200 against 255. Ratio 2 gives min(100, 255) = 100, ratio 0.5 gives min(200,
        // 127.5), cut to 127, and an unweighted merge gives 200.
        EXPECT_EQ(int(m[1]), int(std::min(c.a * fa, 255 * fb)));
    }
}

TEST_F(Palette, PreviewDropOnARowMovesTheSelectionIntoIt) {
    openReduced();
    Plane s = filled(255), t = filled(255);
    s[5] = 55; t[5] = 155;   // selected: both inks go to the target
    s[6] = 10; t[6] = 20;    // selected: more ink than full is full
    s[7] = 100; t[7] = 200;  // not selected: kept in both
    setPlane(1, s);
    setPlane(3, t);
    select({5, 6}, 1);
    const int steps = undoSteps();
    ASSERT_TRUE(dropOn(3, px->getPinxoraView()).accepted());
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(lastStep(), "!CopyColorToVar!");
    const Plane s2 = plane(1), t2 = plane(3);
    // Ink is 255 minus the byte: 200 from the source and 100 from the target make 300, which is
    // capped at 255 and stored as byte 0.
    EXPECT_EQ(int(t2[5]), 0);
    EXPECT_EQ(int(s2[5]), 255);
    EXPECT_EQ(int(t2[6]), 0);
    EXPECT_EQ(int(s2[7]), 100);
    EXPECT_EQ(int(t2[7]), 200);
    EXPECT_EQ(state().colorCount, 4);

    // Onto the selection's own colour: the selected pixels' ink doubles.
    s = filled(255);
    s[5] = 200;  // ink 55 -> 110
    s[7] = 100;
    setPlane(1, s);
    // The selection is still pixels 5 and 6 of colour 1. Pixel 6 has no ink now, so only pixel 5
    // can change.
    ASSERT_TRUE(dropOn(1, px->getPinxoraView()).accepted());
    EXPECT_EQ(int(plane(1)[5]), 255 - 110);
    EXPECT_EQ(int(plane(1)[7]), 100);

    // The first undo takes back the doubling and gives the plane set just before it; the second
    // takes back the move and restores the values from the start of the test.
    px->undoButton->performClick();
    EXPECT_EQ(plane(1), s);
    px->undoButton->performClick();
    EXPECT_EQ(plane(1)[5], 55);
    EXPECT_EQ(plane(3)[5], 155);
}

TEST_F(Palette, PreviewDropBelowTheColoursSplitsTheSelectionOff) {
    openReduced();
    PinxoraStateRecord& st = state();
    Plane s = filled(255);
    s[3] = 40; s[4] = 0; s[9] = 120;
    setPlane(2, s);
    // Pixel 30 is selected but has no ink, and pixel 9 has ink but is not selected, so both
    // mismatches between selection and coverage are tested.
    select({3, 4, 30}, 2);
    for (int v = 0; v < kVariantCount; ++v) st.renderedColors.at(v, 2).red = uint16_t(1000 + v);
    st.foundColors[2].weight = 33;
    // The source is hidden on purpose: the new colour must come out visible, so this flag may not
    // simply be copied along with the colour and weight.
    st.foundColors[2].visible = 0;
    const auto before = stateBytes();
    const std::vector<Plane> planesBefore{plane(0), plane(1), plane(2), plane(3)};

    ASSERT_TRUE(dropOn(4, px->getPinxoraView()).accepted());
    EXPECT_EQ(lastStep(), "!CopyColorToVar!");
    ASSERT_EQ(st.colorCount, 5);
    EXPECT_EQ(st.colorTableCount, 5);
    const Plane n = plane(4), s2 = plane(2);
    ASSERT_EQ(n.size(), 64u);
    for (size_t i = 0; i < 64; ++i) {
        const bool selected = i == 3 || i == 4 || i == 30;
        // The split moves bytes without mixing them: pixel 3 gives its 40 to the new plane and
        // becomes 255 in the old one, while pixel 9 keeps its 120 in the old one.
        EXPECT_EQ(int(n[i]), selected ? int(s[i]) : 255) << i;
        EXPECT_EQ(int(s2[i]), selected ? 255 : int(s[i])) << i;
    }
    const FoundColorEntry& f = st.foundColors[4];
    EXPECT_EQ(f.red, st.foundColors[2].red);
    EXPECT_EQ(f.green, st.foundColors[2].green);
    EXPECT_EQ(f.blue, st.foundColors[2].blue);
    EXPECT_FLOAT_EQ(float(f.weight), 33.0f);
    EXPECT_EQ(f.visible, 1);
    for (int v = 0; v < kVariantCount; ++v) EXPECT_EQ(int(st.renderedColors.at(v, 4).red), 1000 + v);

    px->undoButton->performClick();
    EXPECT_EQ(stateBytes(), before);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plane(c), planesBefore[c]) << c;

    // With no pixel selected the new colour is empty.
    select({}, 0);
    // Row 9 is well below the last colour, yet the new colour takes the next free slot, 4, and
    // leaves no gap.
    ASSERT_TRUE(dropOn(9, px->getPinxoraView()).accepted());
    ASSERT_EQ(st.colorCount, 5);
    EXPECT_EQ(plane(4), filled(255));
}

TEST_F(Palette, OperationsOnAPlaneThatDoesNotLoadAreRefusedWithAReason) {
    openReduced();
    // A fifth colour as the pipette adds it: no plane until the next reduction.
    PinxoraStateRecord& s = state();
    s.foundColors[4] = s.foundColors[0];
    s.colorCount = s.colorTableCount = 5;
    std::remove(workPath("com_VlxPnxLayer_4.bld").c_str());
    // Planes are cached, so removing the file alone might not be enough; after this the plane has
    // to come from disk and cannot.
    PinxoraControler::dropPlaneCache();
    const std::vector<Plane> p{plane(0), plane(1), plane(2), plane(3)};
    const auto before = stateBytes();

    // The return values of these drops are left unchecked. What counts is one alert for each and
    // the unchanged record and planes below.
    paletteDrop(4, 0);        // merge of the plane-less colour
    paletteDrop(1, 2);        // merge that would move the plane-less colour up
    select({1, 2}, 4);
    dropOn(0, px->getPinxoraView());   // move out of it
    dropOn(9, px->getPinxoraView());   // split of it
    ASSERT_EQ(alerts.size(), 4u);
    // The alert counts colours from 1, so slot 4 is called "Colour 5".
    for (const auto& a : alerts) EXPECT_NE(a.informative.find("Colour 5"), std::string::npos) << a.informative;
    // A plane of another size is no plane of this picture either.
    setPlane(4, Plane(10, 0));
    select({1, 2}, 0);
    // Here the source plane is good and the target is the bad one, with 10 samples where the
    // picture has 64.
    dropOn(4, px->getPinxoraView());
    EXPECT_EQ(alerts.size(), 5u);
    auto after = stateBytes();
    // The clicks made other rows active and the selection colour changed; nothing else did.
    PinxoraStateRecord* b = reinterpret_cast<PinxoraStateRecord*>(after.data());
    // The three fields that clicking and selecting may change are set back to their old values in
    // the copy, so the comparison still covers every other byte of the record.
    b->activeColor = reinterpret_cast<const PinxoraStateRecord*>(before.data())->activeColor;
    b->selectionColor = reinterpret_cast<const PinxoraStateRecord*>(before.data())->selectionColor;
    b->selectionShown = reinterpret_cast<const PinxoraStateRecord*>(before.data())->selectionShown;
    EXPECT_EQ(after, before);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plane(c), p[c]) << c;
}

TEST_F(Palette, SplitIsRefusedAtFortyColours) {
    openReduced();
    PinxoraStateRecord& s = state();
    const Plane p0 = plane(0);
    // Every added slot gets a valid plane, so the refusal can come only from the colour limit and
    // not from a plane that fails to load.
    for (int c = 4; c < kMaxColors; ++c) {
        s.foundColors[c] = s.foundColors[0];
        setPlane(c, p0);
    }
    s.colorCount = s.colorTableCount = kMaxColors;
    select({1}, 0);
    // The drop itself is accepted; the refusal reaches the user as an alert, and neither the count
    // nor the source plane changes.
    ASSERT_TRUE(dropOn(kMaxColors, px->getPinxoraView()).accepted());
    EXPECT_EQ(s.colorCount, kMaxColors);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].informative.find("40"), std::string::npos);
    EXPECT_EQ(plane(0), p0);
}

}  // namespace
