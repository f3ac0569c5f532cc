#include "IteranaProxyGeometry.h"

#include <algorithm>
#include <cmath>

namespace iterana::proxy {

namespace {
constexpr double kDrawPi = 3.1415926;
constexpr float kHandlePi = 3.14159265359f;
// Sides beyond this are no drawing any view can show; they only keep ints in range.
constexpr double kMaxSide = 1 << 20;

int count(int16_t n) { return std::clamp<int>(n, 1, kMaxRepeats); }

int side(double v) { return std::isfinite(v) && v > 0 ? static_cast<int>(std::min(v, kMaxSide)) : 0; }

const RapportCell* selectedCell(const RapportRecord& r) {
    const int h = r.selectedH, v = r.selectedV;
    if (h < 0 || v < 0 || h >= kMaxRepeats || v >= kMaxRepeats) return nullptr;
    return &r.cells[h][v];
}

// The single-precision fit of the hit tests and handle maths, and the drawn area.
struct HitLayout {
    float fit = 0, aw = 0, ah = 0, pw = 0, ph = 0;
    int nH = 1, nV = 1;
};
HitLayout hitLayout(const RapportRecord& r, tk::Size view) {
    HitLayout l;
    l.nH = count(r.repeatCountH);
    l.nV = count(r.repeatCountV);
    l.pw = static_cast<float>(effectivePatternWidth(r));
    l.ph = static_cast<float>(effectivePatternHeight(r));
    const float W = static_cast<float>(view.width), H = static_cast<float>(view.height);
    if (!(l.pw > 0) || !(l.ph > 0) || !std::isfinite(l.pw) || !std::isfinite(l.ph)) return l;
    const float fx = W / l.pw, fy = H / l.ph;
    l.fit = std::min(fx, fy);
    if (!(l.fit > 0) || !std::isfinite(l.fit)) {
        l.fit = 0;
        return l;
    }
    l.aw = fx <= fy ? std::trunc(W) : std::trunc(l.pw * l.fit);
    l.ah = fx <= fy ? std::trunc(l.ph * l.fit) : std::trunc(H);
    return l;
}

float length(float x, float y) { return std::sqrt(x * x + y * y); }
}  // namespace

Layout drawLayout(const RapportRecord& r, tk::Size view) {
    Layout l;
    l.nH = count(r.repeatCountH);
    l.nV = count(r.repeatCountV);
    const double pw = effectivePatternWidth(r), ph = effectivePatternHeight(r);
    if (!(pw > 0) || !(ph > 0) || !std::isfinite(pw) || !std::isfinite(ph)) return l;
    const double fx = view.width / pw, fy = view.height / ph;
    l.fit = std::min(fx, fy);
    if (!(l.fit > 0) || !std::isfinite(l.fit)) {
        l.fit = 0;
        return l;
    }
    l.aw = fx <= fy ? side(view.width) : side(pw * l.fit);
    l.ah = fx <= fy ? side(ph * l.fit) : side(view.height);
    l.cw = side(r.motifWidth * l.fit);
    l.ch = side(r.motifHeight * l.fit);
    l.sw = l.aw / l.nH;
    l.sh = l.ah / l.nV;
    return l;
}

double shiftRemainder(double s, double size) {
    const double m = std::trunc(size);
    if (!(m >= 1) || !std::isfinite(s) || !std::isfinite(m)) return 0;
    return s - std::trunc(std::trunc(s) / m) * size;
}

int wrapped(int position, int n) { return position < 0 ? n - 1 : position >= n ? 0 : position; }

DrawnCell drawnCell(const RapportRecord& r, const Layout& l, int j, int k) {
    DrawnCell c;
    c.j = j;
    c.k = k;
    c.h = wrapped(j, l.nH);
    c.v = wrapped(k, l.nV);
    // As the engine places its copies: the motif at the top left of its place in the tile.
    c.x = j * l.sw + l.cw / 2;
    c.y = (k + 1) * l.sh - l.ch / 2;
    c.dx = shiftRemainder(double(r.offsetH) * l.fit * c.v, l.cw);
    c.dy = shiftRemainder(double(r.offsetV) * l.fit * c.h, l.ch);
    return c;
}

void turn(double degrees, double& ct, double& st) {
    const double t = std::fmod(degrees, 360.0) * kDrawPi / 180;
    ct = std::isfinite(t) ? std::cos(t) : 1;
    st = std::isfinite(t) ? std::sin(t) : 0;
    // A turn by a hair (1e-10 degrees, or the drawing's π short of a half turn) moves no
    // corner of any cell by a visible part of a pixel: it is drawn square to the axes.
    constexpr double kHair = 1e-6;
    if (std::fabs(st) < kHair) st = 0, ct = ct < 0 ? -1 : 1;
    if (std::fabs(ct) < kHair) ct = 0, st = st < 0 ? -1 : 1;
}

Affine cellTransform(const RapportCell& cell, const DrawnCell& at) {
    // Mirrored first, then scaled, then turned clockwise (y-up), then put in place.
    const double s = cell.scale;
    const double mx = cell.mirrorB ? -s : s, my = cell.mirrorA ? -s : s;
    double ct, st;
    turn(double(cell.rotation), ct, st);
    Affine m;
    m.a = ct * mx;
    m.b = -st * mx;
    m.c = st * my;
    m.d = ct * my;
    m.tx = at.x + at.dx;
    m.ty = at.y - at.dy;
    return m;
}

tk::Rect cellRect(const Layout& l) { return {double(-(l.cw / 2)), double(-(l.ch / 2)), double(l.cw), double(l.ch)}; }

namespace {
// The centre of the cell (h, v) drawn at position (j, k), ring included, with its shifts:
// for the cell inside the tile, where its centre handle sits.
tk::Point centreAt(const RapportRecord& r, const HitLayout& l, int j, int k, int h, int v) {
    const float ex = static_cast<float>(shiftRemainder(float(r.offsetH) * float(v), float(r.motifWidth)));
    const float ey = static_cast<float>(shiftRemainder(float(r.offsetV) * float(h), float(r.motifHeight)));
    const float mw = float(r.motifWidth), mh = float(r.motifHeight);
    const float cx = (mw / 2 + l.pw * float(j) / float(l.nH)) * l.fit + ex * l.fit;
    const float cy = (l.ph * float(k + 1) / float(l.nV) - mh / 2) * l.fit - ey * l.fit;
    return {cx, cy};
}
}  // namespace

std::optional<CellIndex> cellAt(const RapportRecord& r, tk::Size view, tk::Point p) {
    const HitLayout l = hitLayout(r, view);
    const float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
    if (!(l.fit > 0) || !(x >= 0 && y >= 0 && x < l.aw && y < l.ah)) return std::nullopt;
    // The cell whose shifted motif rectangle holds the point; where two overlap, the one drawn
    // later. Without offsets and at the minimum pattern size this is column x × nH ÷ aw, row
    // y × nV ÷ ah.
    const float halfW = float(r.motifWidth) * l.fit / 2, halfH = float(r.motifHeight) * l.fit / 2;
    std::optional<CellIndex> hit;
    for (int k = -1; k <= l.nV; ++k)
        for (int j = -1; j <= l.nH; ++j) {
            const tk::Point c = centreAt(r, l, j, k, wrapped(j, l.nH), wrapped(k, l.nV));
            const float cx = float(c.x), cy = float(c.y);
            if (x >= cx - halfW && x < cx + halfW && y >= cy - halfH && y < cy + halfH)
                hit = CellIndex{wrapped(j, l.nH), wrapped(k, l.nV)};
        }
    return hit;
}

tk::Point selectedCentre(const RapportRecord& r, tk::Size view) {
    return centreAt(r, hitLayout(r, view), r.selectedH, r.selectedV, r.selectedH, r.selectedV);
}

void setCommandFields(RapportRecord& r, tk::Size view) {
    const RapportCell* cell = selectedCell(r);
    if (!cell) return;
    const HitLayout l = hitLayout(r, view);
    const tk::Point c = selectedCentre(r, view);
    const float cx = static_cast<float>(c.x), cy = static_cast<float>(c.y);
    r.centreHandle = HandleRect{cx - 10.0f, cy - 10.0f, 20.0, 20.0};
    const float a = static_cast<float>(double(cell->rotation)) / 180 * kHandlePi;
    const float ca = std::cos(a), sa = std::sin(a);
    const float s = cell->scale;
    const float hw = float(r.motifWidth) * l.fit / 2 * s, hh = float(r.motifHeight) * l.fit / 2 * s;
    const float corner[4][2] = {
        {cx + ca * hw - sa * hh, cy - sa * hw - ca * hh},
        {cx + ca * hw + sa * hh, cy - sa * hw + ca * hh},
        {cx - ca * hw + sa * hh, cy + sa * hw + ca * hh},
        {cx - ca * hw - sa * hh, cy + sa * hw - ca * hh},
    };
    for (int i = 0; i < 4; ++i) r.cornerHandles[i] = HandleRect{corner[i][0] - 5.0f, corner[i][1] - 5.0f, 10.0, 10.0};
}

namespace {
bool inHandle(const HandleRect& h, tk::Point p) { return tk::Rect(h.x, h.y, h.width, h.height).contains(p); }
}  // namespace

int cornerAt(const RapportRecord& r, tk::Point p) {
    for (int i = 0; i < 4; ++i)
        if (inHandle(r.cornerHandles[i], p)) return i;
    return -1;
}

bool inCentreHandle(const RapportRecord& r, tk::Point p) { return inHandle(r.centreHandle, p); }

tk::Point deplacement(const RapportRecord& r, tk::Size view, tk::Point from, tk::Point to) {
    const float fit = hitLayout(r, view).fit;
    if (!(fit > 0)) return {0, 0};
    return {float(to.x - from.x) / fit, float(to.y - from.y) / fit};
}

std::optional<float> scaleFactor(const RapportRecord& r, tk::Size view, tk::Point from, tk::Point to) {
    const tk::Point c = selectedCentre(r, view);
    const float d1 = length(float(from.x - c.x), float(from.y - c.y));
    const float d2 = length(float(to.x - c.x), float(to.y - c.y));
    if (!(d1 > 0) || !(d2 > 0)) return std::nullopt;
    const float f = d2 / d1;
    if (!std::isfinite(f) || !(f > 0)) return std::nullopt;
    return f;
}

float unsignedAngle(const RapportRecord& r, tk::Size view, tk::Point from, tk::Point to) {
    const tk::Point c = selectedCentre(r, view);
    const float a = length(float(from.x - to.x), float(from.y - to.y));
    const float b = length(float(c.x - to.x), float(c.y - to.y));
    const float cc = length(float(c.x - from.x), float(c.y - from.y));
    // From or to the centre itself there is no turn to take.
    if (!(b * cc > 0)) return 0;
    const float cosine = std::clamp((b * b + cc * cc - a * a) / (2 * b * cc), -1.0f, 1.0f);
    const float angle = std::acos(cosine) / kHandlePi * 180;
    return std::isfinite(angle) ? angle : 0;
}

bool isQuadrant(tk::Point a, tk::Point b, float cx, float cy) {
    // The side of the turn from a to b about the centre: counter-clockwise (y-up) when the
    // cross product is positive. Agrees with a per-quadrant comparison of the unit vectors
    // wherever both points lie in one quadrant, and also where they do not.
    const float wx = float(a.x) - cx, wy = float(a.y) - cy, ux = float(b.x) - cx, uy = float(b.y) - cy;
    return !(wx * uy - wy * ux > 0);
}

float signedAngle(const RapportRecord& r, tk::Size view, tk::Point from, tk::Point to) {
    const float angle = unsignedAngle(r, view, from, to);
    const tk::Point c = selectedCentre(r, view);
    return isQuadrant(from, to, float(c.x), float(c.y)) ? angle : -angle;
}

void dragOffsets(RapportRecord& r, tk::Size view, float offsetH0, float offsetV0, tk::Point from, tk::Point to) {
    const tk::Point d = deplacement(r, view, from, to);
    // Less its whole multiples of the motif size, cut toward zero.
    auto within = [](float v, double size) {
        if (!(size > 0) || !std::isfinite(v)) return v;
        return static_cast<float>(v - std::trunc(v / size) * size);
    };
    r.offsetH = within(offsetH0 + float(d.x), r.motifWidth);
    r.offsetV = within(offsetV0 - float(d.y), r.motifHeight);
}

float boundedScale(double scale) {
    if (!std::isfinite(scale)) return 1.0f;
    return static_cast<float>(std::clamp(scale, 1e-6, 1e4));
}

}  // namespace iterana::proxy
