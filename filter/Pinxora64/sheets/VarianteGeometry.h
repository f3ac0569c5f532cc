// The arithmetic of the colourway sheets, apart from their views so that it can be checked
// on its own: the thumbnail grids (on screen and printed), the printed swatch column, the
// all-variants table and the report image's sizes.
#pragma once

#include <cstdint>

namespace varigeo {

// A grid of nx x ny cells at `scale` points per thumbnail pixel. Empty (0 x 0, scale 0) when
// nothing can be shown: no colourway, a panel or thumbnail without size.
struct Grid {
    int16_t nx = 0, ny = 0;
    float scale = 0;
};

// The grid that holds n cells of w x h pixels in a W x H area: the square-root estimate,
// then one more row at a time, each row count giving the scale that fills the height, until
// the cells hold n. Single precision throughout.
Grid fitGrid(float W, float H, float w, float h, int n);

// The shown colourway under (x, y) of a grid of cells cw x ch points: its place k (from 0)
// among the n shown, or -1 (right of the last column, below the last one, outside).
int gridHit(const Grid& g, float cw, float ch, int n, double x, double y);

// The printed page of n colourways with thumbnails of w x h pixels on a printable area of
// pw x ph points: each cell has room for a swatch column beside the thumbnail (150 pixels)
// and a band above it (30).
struct PrintLayout {
    Grid grid;
    float cellWidth = 0, cellHeight = 0;  // intervaleHorizontal, intervaleVertical
    float thumbWidth = 0, thumbHeight = 0;
};
PrintLayout printLayout(float pw, float ph, float w, float h, int n);

// One colourway's printed swatch column beside a thumbnail th points high with fw points
// free: swatches `height` high (at most 16), `width` wide (at most 29), 3 points apart.
struct Swatches {
    float height = 0, width = 0;
};
Swatches swatchColumn(float th, float fw, int colorCount);

// The all-variants table in a view `viewWidth` wide, all 16 columns open.
constexpr int kClosedSize = 15;
float tableColumnWidth(double viewWidth, int openColumns = 16);
// Column (0..16: the edges left of x) and row ((y - 27) / 22 truncated toward zero).
struct TableHit {
    int column = 0, row = 0;
};
TableHit tableHit(float columnWidth, double x, double y);
// Whether a hit names a cell: column 0..15, row 0..colorCount - 1.
bool isTableCell(const TableHit& h, int colorCount);
constexpr int allVariantsWindowHeight(int colorTableCount) { return 22 * colorTableCount + 55; }

// The report image of k colourways of n colours over a working picture of workW x workH.
struct ReportSize {
    int32_t width = 0, height = 0;
    int32_t thumbWidth = 0, thumbHeight = 0;
};
ReportSize reportSize(int k, int n, int32_t workW, int32_t workH);
// Heights the report's 16-bit sizes can hold.
constexpr int32_t kMaxReportSide = 32767;

}  // namespace varigeo
