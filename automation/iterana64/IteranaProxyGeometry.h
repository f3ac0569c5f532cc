// The tiled preview's geometry, apart from the view so that tests reach it: where the tile
// and its cells are drawn, which cell a point hits, the selected cell's handles and what a
// handle drag makes of the pointer. View coordinates are y-up with the origin at 0, 0.
//
// The preview shows what the engine builds: row 0 at the bottom, each motif at the top left
// of its place in the tile, a row's shift to the right, a column's shift downwards, each
// cell mirrored (first flag top↔bottom, second left↔right) before it is scaled and turned
// clockwise about its centre.
#pragma once

#include <optional>

#include <toolkit/Geometry.h>

#include "RapportRecord.h"

namespace iterana::proxy {

// The tile as drawn into a view of the given size, in double precision.
struct Layout {
    double fit = 0;     // view units per pattern pixel
    int aw = 0, ah = 0; // drawn area, from the origin
    int cw = 0, ch = 0; // cell image
    int sw = 0, sh = 0; // cell step
    int nH = 1, nV = 1;
    bool valid() const { return fit > 0 && aw > 0 && ah > 0; }
};
Layout drawLayout(const RapportRecord& r, tk::Size view);

// s less its whole multiples of `size` (truncating, so with the sign of s); no shift when
// the size is under one unit.
double shiftRemainder(double s, double size);

// One drawn cell, ring included: position (j, k) from −1 to the counts, the cell (h, v) of
// the grid it shows, its centre and its shift, all in view units.
struct DrawnCell {
    int j, k, h, v;
    double x, y;    // centre before the shift
    double dx, dy;  // shift: dx to the right, dy downwards
};
// Position j of nH (and k of nV) wraps to the cell of the opposite edge.
int wrapped(int position, int count);
DrawnCell drawnCell(const RapportRecord& r, const Layout& l, int j, int k);

// The transform of a cell's motif image, drawn centred on the origin, into the view:
// x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    tk::Point apply(tk::Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
};
Affine cellTransform(const RapportCell& cell, const DrawnCell& at);
// Cosine and sine of a cell's turn in degrees as the drawing takes them; a turn within a
// hair of a quarter is exactly that quarter.
void turn(double degrees, double& ct, double& st);
// The cell image's rectangle around the origin (halves cut toward zero).
tk::Rect cellRect(const Layout& l);

// ---- hit tests and handles, in single precision

struct CellIndex {
    int h, v;
};
// The cell drawn under `p` (a wrapped copy gives the cell it repeats); none outside the
// drawn area or where the shifts leave a gap.
std::optional<CellIndex> cellAt(const RapportRecord& r, tk::Size view, tk::Point p);

// The selected cell's centre, where its centre handle sits.
tk::Point selectedCentre(const RapportRecord& r, tk::Size view);
// Writes cornerHandles and centreHandle for the selected cell.
void setCommandFields(RapportRecord& r, tk::Size view);
// Index 0..3 of the first corner handle that contains `p`, −1 for none.
int cornerAt(const RapportRecord& r, tk::Point p);
bool inCentreHandle(const RapportRecord& r, tk::Point p);

// A view distance in pattern pixels.
tk::Point deplacement(const RapportRecord& r, tk::Size view, tk::Point from, tk::Point to);

// The factor of a corner drag from `from` to `to` about the selected cell's centre; none
// when either point is the centre itself (no zero or infinite scale).
std::optional<float> scaleFactor(const RapportRecord& r, tk::Size view, tk::Point from, tk::Point to);
// The turn of a corner drag in degrees, 0..180 without its sign.
float unsignedAngle(const RapportRecord& r, tk::Size view, tk::Point from, tk::Point to);
// True when going from a to b about (cx, cy) turns clockwise on screen (y-up).
bool isQuadrant(tk::Point a, tk::Point b, float cx, float cy);
// The signed turn: positive clockwise, as the cell's rotation counts.
float signedAngle(const RapportRecord& r, tk::Size view, tk::Point from, tk::Point to);

// The offset drag: the offsets at the press plus the pointer's way in pattern pixels, kept
// strictly inside one motif size. A column's shift draws downwards, so the vertical way is
// taken with its sign turned, and the cells follow the pointer.
void dragOffsets(RapportRecord& r, tk::Size view, float offsetH0, float offsetV0, tk::Point from, tk::Point to);

// The scale a corner drag may set: inside the bounds a stored file is held to.
float boundedScale(double scale);

}  // namespace iterana::proxy
