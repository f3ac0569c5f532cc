/*
 * Computes cell sizes, grid counts and hit positions from plain numbers, with no view or shared
 * state. The screen grid and the printed page both rest on fitGrid; printLayout merely enlarges
 * the cell first. gridHit must be given the same grid and cell size that were drawn, or a click
 * names another place. Unusable sizes yield empty results or -1.
 */
#include "sheets/VarianteGeometry.h"

#include <algorithm>
#include <cmath>

namespace varigeo {

namespace {

bool positive(float v) { return std::isfinite(v) && v > 0; }

// Floor of a float held to the 16-bit counts of the grid.
int16_t count16(float v) {
    // The negated test sends NaN to 0 as well as negative values.
    if (!(v > 0)) return 0;
    return static_cast<int16_t>(std::min(std::floor(v), 32767.0f));
}

}  // namespace

Grid fitGrid(float W, float H, float w, float h, int n) {
    Grid g;
    if (n <= 0 || !positive(W) || !positive(H) || !positive(w) || !positive(h)) return g;
    // The scale at which n cells would exactly cover the area. For 300 x 200, cells of 100 x 100
    // and n = 5 it is about 1.095, giving 2 x 1; the loop then tries 2 rows, scale 1, and 3 x 2
    // holds all five.
    const float s = std::sqrt(W * H / (w * h * static_cast<float>(n)));
    g.scale = s;
    g.nx = count16(W / (w * s));
    g.ny = count16(H / (h * s));
    const int16_t ny0 = g.ny;
    // Each added row shrinks the cells, so the grid holds n cells once the rows reach
    // max(n, the rows at which a cell is no wider than the area); the bound only guards
    // against sizes no panel has.
    for (int k = 1; int(g.nx) * int(g.ny) < n; ++k) {
        if (int(ny0) + k > 32767) return Grid{};
        g.ny = static_cast<int16_t>(ny0 + k);
        g.scale = (H / static_cast<float>(g.ny)) / h;
        g.nx = count16(W / (w * g.scale));
    }
    return g;
}

int gridHit(const Grid& g, float cw, float ch, int n, double x, double y) {
    if (g.nx <= 0 || !positive(cw) || !positive(ch) || !(x >= 0) || !(y >= 0)) return -1;
    const double column = std::floor(x / cw), row = std::floor(y / ch);
    if (column >= g.nx || row >= g.ny) return -1;
    const double k = g.nx * row + column;
    // The last row may be partly filled: with 3 columns and n = 5, column 2 of row 1 is k = 5, so
    // -1.
    return k < n ? static_cast<int>(k) : -1;
}

PrintLayout printLayout(float pw, float ph, float w, float h, int n) {
    PrintLayout p;
    if (!positive(w) || !positive(h)) return p;
    p.grid = fitGrid(pw, ph, w + 150, h + 30, n);
    if (p.grid.nx <= 0 || p.grid.ny <= 0) return PrintLayout{};
    // Cells divide the whole page evenly, while the thumbnail keeps the grid's scale; what is left
    // over is free space.
    p.cellHeight = ph / static_cast<float>(p.grid.ny);
    p.cellWidth = pw / static_cast<float>(p.grid.nx);
    p.thumbWidth = w * p.grid.scale;
    p.thumbHeight = h * p.grid.scale;
    return p;
}

Swatches swatchColumn(float th, float fw, int colorCount) {
    Swatches s;
    if (colorCount <= 0) return s;
    s.height = std::min(th / static_cast<float>(colorCount) - 3, 16.0f);
    s.width = std::min(fw, 32.0f) - 3;
    return s;
}

float tableColumnWidth(double viewWidth, int open) {
    if (open <= 0) return 0;
    return (static_cast<float>(viewWidth) - static_cast<float>(kClosedSize * (16 - open)) - 34) / static_cast<float>(open);
}

TableHit tableHit(float w, double x, double y) {
    TableHit h;
    int16_t e = 0;
    for (int i = 0; i < 16; ++i) {
        // The edge is cut to whole points at every step, so fractions never add up: w = 50.6 gives
        // 52, then 104.
        e = static_cast<int16_t>(static_cast<float>(e) + w + 2);
        if (e < x) ++h.column;
    }
    const double row = (y - 27) / 22;
    h.row = std::isfinite(row) ? static_cast<int>(std::clamp(std::trunc(row), -1e6, 1e6)) : -1;
    return h;
}

bool isTableCell(const TableHit& h, int colorCount) {
    return h.column >= 0 && h.column < 16 && h.row >= 0 && h.row < std::min(colorCount, 40);
}

ReportSize reportSize(int k, int n, int32_t workW, int32_t workH) {
    ReportSize r;
    if (k <= 0 || workW <= 0 || workH <= 0) return r;
    r.width = 200 * k;
    r.thumbWidth = (r.width - 30) / 2;
    const float ratio = static_cast<float>(workH) / static_cast<float>(workW);
    r.thumbHeight = static_cast<int32_t>(static_cast<float>(r.thumbWidth) * ratio);
    // Thumbnails go two to a row, an odd last one taking a row too. For k = 3, n = 10 and 400 x
    // 200, they are 285 x 142 and the height is 270 + 281 + 2 x 152 = 855.
    r.height = 27 * n + 281 + ((k + 1) / 2) * (r.thumbHeight + 10);
    return r;
}

}  // namespace varigeo
