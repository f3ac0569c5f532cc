// Selection tools on small coverage planes: tolerance clicks, the span fill, add and subtract,
// rectangles, range selection and clearing.
#include "PreviewFixture.h"

using preview::Preview;
using preview::kBlobs;

TEST_F(Preview, ToleranceClickFillsTheConnectedRegionOnly) {
    struct Case {
        const char* what;
        int tolerance;
        bool contiguous;
        tk::Point at;
        const char* expected;
    } cases[] = {
        {"the left blob, from a point inside a pixel", 0, true, {0.7, 0.2},
         "##......\n##......\n........\n........\n........\n"},
        {"4-connected: the diagonal neighbour stays out", 0, true, {6, 3},
         "........\n........\n........\n......#.\n........\n"},
        {"the right blob, the run of row 2 included", 0, true, {3, 1},
         "...##...\n...##...\n...##...\n........\n........\n"},
        {"not contiguous: every pixel of that coverage", 0, false, {0, 0},
         "##.##...\n##.##...\n...##...\n......#.\n.....#..\n"},
        {"tolerance 100: everything is in tolerance", 100, true, {0, 0},
         "########\n########\n########\n########\n########\n"},
        {"tolerance 40 around 100 reaches 0 but not 255", 40, true, {7, 2},
         "........\n........\n.......#\n......##\n.......#\n"},
        {"a click outside the picture leaves an empty selection", 100, true, {-1, 2},
         "........\n........\n........\n........\n........\n"},
        {"a click below the picture too", 100, true, {3, 5},
         "........\n........\n........\n........\n........\n"},
    };
    setUpPicture(8, 5, plane(kBlobs));
    for (const Case& c : cases) {
        px->multiField->setIntValue(c.tolerance);
        px->contiguousCheck->setState(c.contiguous ? 1 : 0);
        gMyData->state.selectionShown = 0;
        px->getSelection(c.at);
        EXPECT_EQ(mapPicture(), c.expected) << c.what;
    }
    EXPECT_EQ(gMyData->state.selectionShown, 0) << "a click outside sets nothing to show";
}

TEST_F(Preview, ToleranceWindowIsPercentOfTheScaleAroundTheClickedValue) {
    // Values 72..128 along one row; a click on 100 with 10 % gives 100 -/+ 25.5, truncated.
    std::vector<uint8_t> row;
    for (int v = 72; v <= 128; ++v) row.push_back(uint8_t(v));
    setUpPicture(int(row.size()), 1, row, 10);
    gMyData->state.activeColor = 0;
    px->getSelection({double(100 - 72), 0});
    EXPECT_EQ(px->toleranceLow(), 74);
    EXPECT_EQ(px->toleranceHigh(), 125);
    const uint8_t* m = gMyData->selectionMap.get();
    for (size_t i = 0; i < row.size(); ++i)
        EXPECT_EQ(m[i] == 0, row[i] >= 74 && row[i] <= 125) << "value " << int(row[i]);
    EXPECT_EQ(gMyData->state.selectionShown, 1);
    EXPECT_EQ(gMyData->state.selectionColor, 0);
}

TEST_F(Preview, AddGrowsOnlyThroughUnselectedPixelsAndSubtractRemovesTheRegion) {
    // One column of coverage 0 with an arm to the right on row 2.
    setUpPicture(5, 5, plane({"0....", "0....", "00000", "0....", "0...."}));
    // Select the left column's top and bottom by rectangles, then shift-click in the middle
    // of the selected column: its run is marked, but the fill cannot climb through the
    // selected pixels above and below, so only unselected pixels reached through row 2 join.
    px->getSquareSelection({0, 0}, {0, 4});
    ASSERT_EQ(mapPicture(), "#....\n#....\n#....\n#....\n#....\n");
    px->addSelection({0, 2});
    EXPECT_EQ(mapPicture(), "#....\n#....\n#####\n#....\n#....\n");

    // Option-click on a selected pixel removes the in-tolerance region around it.
    px->minusSelection({4, 2});
    EXPECT_EQ(mapPicture(), ".....\n.....\n.....\n.....\n.....\n");

    // Outside the selection, a subtract changes nothing.
    px->getSquareSelection({0, 0}, {0, 1});
    px->minusSelection({4, 2});
    EXPECT_EQ(mapPicture(), "#....\n#....\n.....\n.....\n.....\n");
}

TEST_F(Preview, SubtractWithoutContiguousRemovesEveryInTolerancePixel) {
    setUpPicture(8, 5, plane(kBlobs), 0, false);
    px->getSelection({0, 0});
    ASSERT_EQ(mapPicture(), "##.##...\n##.##...\n...##...\n......#.\n.....#..\n");
    px->getSquareSelection({7, 2}, {7, 4});  // the half-covered patch instead
    px->addSelection({0, 0});
    px->minusSelection({3, 0});
    EXPECT_EQ(mapPicture(), "........\n........\n.......#\n.......#\n.......#\n");
}

TEST_F(Preview, RectanglesKeepToTheColourAndFollowTheDrag) {
    setUpPicture(8, 5, plane(kBlobs));
    gMyData->state.activeColor = 0;
    // A new rectangle takes only covered pixels (below 255), both corners included; the
    // corners may come in any order and outside the picture.
    px->getSquareSelection({4, 3}, {-3, -2});
    EXPECT_EQ(mapPicture(), "##.##...\n##.##...\n...##...\n........\n........\n");
    // Each drag step starts again from the copy saved at the start of the rectangle.
    px->tempSaveSelection();
    px->addSquareSelection({5, 0}, {20, 9});
    px->addSquareSelection({6, 0}, {7, 9});
    EXPECT_EQ(mapPicture(), "##.##...\n##.##...\n...##..#\n......##\n.......#\n")
        << "the first step's pixel (5, 4) is gone, the second's are there";
    // A subtract rectangle deselects everything in it, whatever its colour.
    px->tempSaveSelection();
    px->minusSquareSelection({1, 1}, {6, 2});
    EXPECT_EQ(mapPicture(), "##.##...\n#.......\n.......#\n......##\n.......#\n");
}

TEST_F(Preview, RangeSelectionFromFieldsAndSliders) {
    // One row of the plane values 0, 25, ... 225 and 255.
    std::vector<uint8_t> row = {0, 25, 50, 75, 100, 125, 127, 128, 153, 175, 200, 225, 255};
    setUpPicture(int(row.size()), 1, row);
    gMyData->state.activeColor = 0;
    auto selected = [&] {
        std::string s;
        for (size_t i = 0; i < row.size(); ++i) s += gMyData->selectionMap.get()[i] == 0 ? '#' : '.';
        return s;
    };
    struct Case {
        const char* what;
        const char* min;
        const char* max;
        const char* expected;
    } cases[] = {
        {"0..50 % is 0..127", "0", "50", "#######......"},
        {"typed in the wrong order: nothing", "60", "40", "............."},
        {"out of range is held to 0..100", "-20", "150", "#############"},
        {"100 % alone is the uncovered pixels", "100", "100", "............#"},
    };
    for (const Case& c : cases) {
        px->minRangeSelect->setStringValue(c.min);
        px->maxRangeSelect->setStringValue(c.max);
        px->setNumRangeSelection(px->minRangeSelect);
        EXPECT_EQ(selected(), c.expected) << c.what;
    }
    // The sliders reorder: a maximum below the minimum takes the minimum.
    px->minSelector->setDoubleValue(60);
    px->maxSelector->setDoubleValue(40);
    px->setSlideRangeSelection(px->maxSelector);
    EXPECT_EQ(px->minRangeSelect->intValue(), 60);
    EXPECT_EQ(px->maxRangeSelect->intValue(), 60);
    EXPECT_EQ(selected(), "........#....") << "60 % is 153 exactly";
    EXPECT_EQ(gMyData->state.selectionShown, 1);

    px->razSelection(nullptr);
    EXPECT_EQ(selected(), ".............");
    EXPECT_EQ(gMyData->state.selectionShown, 0);
}

TEST_F(Preview, APlaneThatWillNotLoadLeavesTheMapAsTheOperationFoundIt) {
    setUpPicture(8, 5, plane(kBlobs));
    px->getSelection({0, 0});
    const std::string before = mapPicture();
    gMyData->state.selectionColor = 7;  // no plane file for colour 7
    px->addSelection({3, 0});
    px->addSquareSelection({0, 0}, {7, 4});
    EXPECT_EQ(mapPicture(), before);
    gMyData->state.activeColor = 7;
    px->setRangeSelect();
    EXPECT_EQ(mapPicture(), before);
    // A new selection has cleared the map before the load fails.
    px->getSelection({3, 0});
    EXPECT_EQ(mapPicture(), "........\n........\n........\n........\n........\n");
}

TEST_F(Preview, SelectionBuffersAreReleasedWithTheWindow) {
    setUpPicture(8, 5, plane(kBlobs));
    px->getSelection({0, 0});
    EXPECT_GT(preview::gLiveBuffers, liveAtStart);
    px->releaseSelectionBuffers();
    EXPECT_EQ(preview::gLiveBuffers, liveAtStart);
    EXPECT_EQ(gMyData->selectionMap.get(), nullptr);
    // Operations after the release touch nothing.
    px->getSelection({0, 0});
    px->razSelection(nullptr);
    EXPECT_FALSE(px->isInSelection({0, 0}));
    EXPECT_EQ(preview::gLiveBuffers, liveAtStart);
}
