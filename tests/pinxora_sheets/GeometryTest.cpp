// The arithmetic of the colourway sheets: the thumbnail grid and its hit test, the printed
// grid and swatches, the all-variants table, the report's sizes.
#include "sheets/VarianteGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace varigeo;

TEST(Grid, FitsTheCellsByAddingRowsUntilTheyHoldThem) {
    struct Case {
        float W, H, w, h;
        int n;
        int nx, ny;
        float scale;
    } cases[] = {
        {900, 500, 300, 200, 1, 1, 1, 2.5f},        // no row at first: 1 x 1 at 2.5
        {800, 600, 400, 300, 3, 2, 2, 1.0f},        // 1 x 1 first, then 2 x 2; one cell stays empty
        {900, 500, 300, 200, 5, 3, 3, 500.f / 3 / 200},
        {900, 500, 300, 200, 16, 4, 4, 0.625f},
        {100, 1000, 1000, 10, 1, 1, 1000, 0.1f},   // a very wide thumbnail: many rows, still bounded
    };
    for (const Case& c : cases) {
        const Grid g = fitGrid(c.W, c.H, c.w, c.h, c.n);
        EXPECT_EQ(g.nx, c.nx) << c.n << " in " << c.W << "x" << c.H;
        EXPECT_EQ(g.ny, c.ny) << c.n << " in " << c.W << "x" << c.H;
        EXPECT_NEAR(g.scale, c.scale, 1e-5) << c.n;
        EXPECT_GE(g.nx * g.ny, c.n);
    }
    // 5 shown in 900 x 500: cells of 250 x 166.67 points.
    const Grid g = fitGrid(900, 500, 300, 200, 5);
    EXPECT_NEAR(300 * g.scale, 250, 1e-3);
    EXPECT_NEAR(200 * g.scale, 166.667, 1e-3);

    // Nothing shown, no thumbnail, no panel: an empty grid, at once.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Grid& e : {fitGrid(900, 500, 300, 200, 0), fitGrid(900, 500, 0, 0, 4), fitGrid(0, 500, 300, 200, 4),
                          fitGrid(900, 0, 300, 200, 4), fitGrid(nan, 500, 300, 200, 4), fitGrid(900, 500, 300, nan, 4)}) {
        EXPECT_EQ(e.nx, 0);
        EXPECT_EQ(e.ny, 0);
    }
}

TEST(Grid, HitTestFindsTheShownPlaceOrNothing) {
    const Grid g{3, 3, 500.f / 3 / 200};  // 5 shown, cells 250 x 166.67
    const float cw = 300 * g.scale, ch = 200 * g.scale;
    struct Case {
        double x, y;
        int k;
    } cases[] = {
        {10, 10, 0}, {260, 10, 1}, {749, 160, 2}, {10, 170, 3}, {300, 200, 4},
        {510, 200, -1},   // the sixth cell: after the last shown
        {751, 10, -1},    // right of the last column
        {10, 600, -1},    // below the grid
        {-1, 10, -1}, {10, -0.5, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(gridHit(g, cw, ch, 5, c.x, c.y), c.k) << c.x << "," << c.y;
    EXPECT_EQ(gridHit(Grid{}, cw, ch, 5, 10, 10), -1);
    EXPECT_EQ(gridHit(g, 0, ch, 5, 10, 10), -1);
}

TEST(Printing, TheGridLeavesRoomForTheSwatchColumn) {
    // 560 x 800 points, 300 x 200 thumbnails, 4 marked: 1 x 3 first, then 1 x 4.
    const PrintLayout p = printLayout(560, 800, 300, 200, 4);
    EXPECT_EQ(p.grid.nx, 1);
    EXPECT_EQ(p.grid.ny, 4);
    EXPECT_NEAR(p.grid.scale, 800.f / 4 / 230, 1e-6);
    EXPECT_FLOAT_EQ(p.cellWidth, 560);
    EXPECT_FLOAT_EQ(p.cellHeight, 200);
    EXPECT_NEAR(p.thumbWidth, 260.87, 0.01);
    EXPECT_NEAR(p.thumbHeight, 173.91, 0.01);
    const float fw = p.cellWidth - p.thumbWidth - 3;
    EXPECT_FLOAT_EQ(swatchColumn(p.thumbHeight, fw, 4).width, 29);  // never wider than 29
    EXPECT_FLOAT_EQ(swatchColumn(p.thumbHeight, fw, 4).height, 16);
    EXPECT_NEAR(swatchColumn(p.thumbHeight, fw, 40).height, 173.91 / 40 - 3, 1e-3);
    EXPECT_FLOAT_EQ(swatchColumn(p.thumbHeight, 20, 4).width, 17);
    EXPECT_FLOAT_EQ(swatchColumn(p.thumbHeight, fw, 0).height, 0);

    const PrintLayout none = printLayout(560, 800, 300, 200, 0);
    EXPECT_EQ(none.grid.nx, 0);
    EXPECT_EQ(none.cellWidth, 0);
    EXPECT_EQ(printLayout(560, 800, 0, 0, 4).grid.nx, 0);
}

TEST(AllVariants, TableGeometryAndHitTestWithTheCellsOutsideTheTable) {
    const float w = tableColumnWidth(546);
    EXPECT_FLOAT_EQ(w, 32);
    EXPECT_FLOAT_EQ(2 + 3 * (w + 2), 104);  // cell x of column 3; its name field at 102, cells 28 wide
    EXPECT_EQ(allVariantsWindowHeight(12), 319);
    struct Case {
        double x, y;
        int column, row;
        bool cell;  // with 6 colours
    } cases[] = {
        {10, 27, 0, 0, true}, {10, 48.9, 0, 0, true}, {10, 49, 0, 1, true},
        {10, 10, 0, 0, true},    // the strip of the name fields lands on row 0
        {10, 5, 0, -1, false},   // above it: row -1
        {10, 2, 0, -1, false},
        {34, 100, 0, 3, true}, {34.5, 100, 1, 3, true}, {104, 27 + 22 * 5, 3, 5, true},
        {104, 27 + 22 * 6, 3, 6, false},  // below the last colour
        {544, 30, 15, 0, true},
        {545, 30, 16, 0, false},  // the last points of the view: column 16
    };
    for (const Case& c : cases) {
        const TableHit h = tableHit(w, c.x, c.y);
        EXPECT_EQ(h.column, c.column) << c.x << "," << c.y;
        EXPECT_EQ(h.row, c.row) << c.x << "," << c.y;
        EXPECT_EQ(isTableCell(h, 6), c.cell) << c.x << "," << c.y;
    }
    EXPECT_FALSE(isTableCell({-1, 0}, 6));
    EXPECT_FALSE(isTableCell({0, 0}, 0));
    EXPECT_EQ(tableHit(w, 10, std::nan("")).row, -1);
}

TEST(Report, SizesFollowTheRuleAndStayIn32Bits) {
    struct Case {
        int k, n, workW, workH;
        int W, H, tw, th;
    } cases[] = {
        {3, 6, 1000, 500, 600, 747, 285, 142},
        {1, 10, 400, 400, 200, 646, 85, 85},
        {2, 4, 500, 1000, 400, 769, 185, 370},  // taller than wide: th > tw
        {16, 40, 3508, 3508, 3200, 14121, 1585, 1585},
    };
    for (const Case& c : cases) {
        const ReportSize r = reportSize(c.k, c.n, c.workW, c.workH);
        EXPECT_EQ(r.width, c.W) << c.k;
        EXPECT_EQ(r.thumbWidth, c.tw) << c.k;
        EXPECT_EQ(r.thumbHeight, c.th) << c.k;
        EXPECT_EQ(r.height, c.H) << c.k;
    }
    // Past what 16 bits hold: 16 colourways of a picture 1 x 3508 are far taller.
    EXPECT_GT(reportSize(16, 40, 1, 3508).height, kMaxReportSide);
    EXPECT_EQ(reportSize(0, 6, 1000, 500).width, 0);
    EXPECT_EQ(reportSize(3, 6, 0, 500).width, 0);
}
