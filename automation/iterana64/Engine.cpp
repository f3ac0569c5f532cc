// The repeat built in the document, by host events only: the motif copied, the canvas set
// to the pattern size, one pasted copy per active cell (moved, scaled, mirrored, turned),
// the copies merged into one layer, the canvas cropped.
//
// Geometry: positions count from the top-left corner, so row nV − 1 lies at the top and
// row 0 at the bottom; columns come from the left. Positions −1 and n repeat the cell of
// the opposite edge; the crop cuts what lies outside. A column's shift moves its copies
// down, a row's shift moves them right.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include <common/TellDesigner.h>
#include <foundation/Geometry.h>

#include "Iterana.h"

namespace iterana {

namespace {
// Truncating remainder of the shift s by the motif size m, as whole points; a motif under
// one point has no whole divisor and takes the remainder in floating point.
double remainderOf(double s, double m) {
    const int64_t mi = static_cast<int64_t>(m);
    if (mi == 0) return m > 0 ? std::fmod(s, m) : 0.0;
    const int64_t q = static_cast<int64_t>(s) / mi;
    return s - static_cast<double>(q) * m;
}

// Scaled copies together may hold this many times the pixels of the canvas (or of the
// copies unscaled, when more): the host scales every pixel of a copy, also what the crop
// cuts away, so a copy scaled far beyond the canvas costs minutes and gigabytes.
constexpr double kScaledCopiesPerCanvas = 16;
const std::string kLimits = "more than the host can hold (300,000 on a side, 268,435,456 in all)";

std::string count(double v) {
    std::string s = std::to_string(static_cast<long long>(v)), out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i && (s.size() - i) % 3 == 0 && s[i - 1] != '-') out += ',';
        out += s[i];
    }
    return out;
}
std::string percent(float scale) {
    char b[32];
    std::snprintf(b, sizeof b, "%.10g %%", double(scale) * 100);
    return b;
}
std::string size(const fdn::Bounds& b) { return count(double(b.width())) + " × " + count(double(b.height())); }

// Step 1: pixels to points, in place.
void toPoints(RapportRecord& r, double pw, double ph) {
    const double res = r.resolution;
    r.motifHeight = 72.0 * r.motifHeight / res;
    r.motifWidth = 72.0 * r.motifWidth / res;
    auto pt = [res](int32_t v) { return static_cast<int32_t>(static_cast<double>(int64_t(v) * 72) / res); };
    r.motifTop = pt(r.motifTop);
    r.motifLeft = pt(r.motifLeft);
    r.motifBottom = pt(r.motifBottom);
    r.motifRight = pt(r.motifRight);
    r.patternWidth = 72.0 * pw / res;
    r.patternHeight = 72.0 * ph / res;
    r.offsetV = static_cast<float>(static_cast<double>(72.0f * r.offsetV) / res);
    r.offsetH = static_cast<float>(static_cast<double>(72.0f * r.offsetH) / res);
}

// One active cell's copy as it is played: its column and row, and where it goes in points
// (the move plays x and y as 32-bit floats).
struct Copy {
    int column, row;
    const RapportCell& cell;
    double x, y;
};

// Every copy in the order of play (step 5), on a record in points.
template <class F>
SPErr eachCopy(const RapportRecord& r, F f) {
    const double W = r.motifWidth, H = r.motifHeight, PW = r.patternWidth, PH = r.patternHeight;
    const int nH = r.repeatCountH, nV = r.repeatCountV;
    for (int i = -1; i <= nH; ++i) {
        const int c = i == -1 ? nH - 1 : i == nH ? 0 : i;
        for (int k = -1; k <= nV; ++k) {
            const int row = k == -1 ? 0 : k == nV ? nV - 1 : nV - 1 - k;
            const RapportCell& cell = r.cells[c][row];
            if (!cell.active) continue;
            const double bx = static_cast<double>(static_cast<float>(PW) * static_cast<float>(i) / static_cast<float>(nH));
            const double by = static_cast<double>(static_cast<float>(PH) * static_cast<float>(k) / static_cast<float>(nV));
            const double dy = remainderOf(static_cast<double>(r.offsetV * static_cast<float>(c)), H);
            const double dx = remainderOf(static_cast<double>(r.offsetH * static_cast<float>(row)), W);
            if (SPErr e = f(Copy{c, row, cell, bx + dx, by + dy})) return e;
        }
    }
    return 0;
}

// A distance in points as the host takes it: whole pixels at the document's resolution.
int64_t pixels(double points, double res) { return static_cast<int64_t>(std::clamp(std::round(points * res / 72.0), -1e15, 1e15)); }

// The pattern's canvas as the host makes it, on a record in points.
fdn::Bounds canvasOf(const RapportRecord& r) {
    return fdn::Bounds{0, 0, pixels(static_cast<float>(r.patternHeight), r.resolution), pixels(static_cast<float>(r.patternWidth), r.resolution)};
}

// Where the host puts one copy, on a record in points: pasted into the motif's selection on
// the pattern's canvas, moved, scaled and turned, worked out by the host's own geometry.
fdn::Bounds boundsOf(const RapportRecord& r, const fdn::Bounds& canvas, const Copy& c) {
    const double res = r.resolution;
    const int64_t w0 = pixels(r.motifWidth, res), h0 = pixels(r.motifHeight, res);
    const fdn::Bounds selection{0, 0, std::min(h0, canvas.bottom), std::min(w0, canvas.right)};
    const fdn::Bounds pasted{fdn::half(selection.height() - h0), fdn::half(selection.width() - w0), 0, 0};
    fdn::Bounds b = fdn::shifted(fdn::Bounds{pasted.top, pasted.left, pasted.top + h0, pasted.left + w0}, pixels(static_cast<float>(c.x), res),
                                 pixels(static_cast<float>(c.y), res));
    const float s = c.cell.scale;
    if (s != 1.0f) b = fdn::scaled(b, double(100.0f * s), double(100.0f * s));
    return fdn::turned(b, double(static_cast<float>(c.cell.rotation)));
}

SPErr refuse(const std::string& why) {
    common::tellDesigner("The repeat could not be built.", why + " Nothing was built.");
    return kSPOutOfMemoryError;
}

// Before anything is played, on a record in points: every rectangle the host will make (the
// canvas, each copy moved, scaled and turned, the layer the copies are merged into) must be
// within its limits, worked out by the host's own geometry, and the scaled copies together
// a bounded number of canvases. The refusal is told here; the code answered.
SPErr refuseWhatTheHostCannotHold(const RapportRecord& r) {
    const fdn::Bounds canvas = canvasOf(r);
    if (!fdn::fits(canvas)) return refuse("The pattern would be " + size(canvas) + " pixels, " + kLimits + ".");
    const double unscaledEach = double(pixels(r.motifWidth, r.resolution)) * double(pixels(r.motifHeight, r.resolution));

    double scaled = 0, unscaled = 0, largest = 0;
    int largestH = 0, largestV = 0;
    fdn::Bounds merged;
    const SPErr e = eachCopy(r, [&](const Copy& c) -> SPErr {
        const fdn::Bounds b = boundsOf(r, canvas, c);
        const float s = c.cell.scale;
        if (!fdn::fits(b))
            return refuse("The cell in column " + std::to_string(c.column + 1) + ", row " + std::to_string(c.row + 1) + " is scaled to " +
                          percent(s) + ": its copy would be " + size(b) + " pixels at " + count(double(b.left)) + ", " +
                          count(double(b.top)) + ", " + kLimits + ".");
        merged = fdn::unite(merged, b);
        scaled += double(b.width()) * double(b.height());
        unscaled += unscaledEach;
        if (s > largest) largest = s, largestH = c.column, largestV = c.row;
        return 0;
    });
    if (e) return e;
    // The first copy's layer takes every later one (Merge Down grows it to them).
    if (!merged.empty() && !fdn::fits(merged))
        return refuse("Its copies merged into one layer would cover " + size(merged) + " pixels, " + kLimits +
                      ": the copies beyond the pattern's edges reach too far. Make the pattern or the motif smaller.");
    const double allowed = kScaledCopiesPerCanvas * std::max(double(canvas.width()) * double(canvas.height()), unscaled);
    if (scaled <= allowed) return 0;
    return refuse("Its scaled copies would hold " + count(scaled) + " pixels, more than " + count(allowed) + " (" +
                  std::to_string(int(kScaledCopiesPerCanvas)) + " times the canvas, or the copies unscaled when more): the largest scale is " +
                  percent(float(largest)) + ", in column " + std::to_string(largestH + 1) + ", row " + std::to_string(largestV + 1) +
                  ". Lower the scales.");
}
}  // namespace

std::vector<PlannedCopy> plannedCopies(const RapportRecord& pixelRecord) {
    RapportRecord r = pixelRecord;
    validate(r);
    toPoints(r, effectivePatternWidth(r), effectivePatternHeight(r));
    const fdn::Bounds canvas = canvasOf(r);
    std::vector<PlannedCopy> out;
    eachCopy(r, [&](const Copy& c) -> SPErr {
        out.push_back(PlannedCopy{c.column, c.row, c.x, c.y, boundsOf(r, canvas, c)});
        return 0;
    });
    return out;
}

SPErr DoRep(std::string* failedStep) {
    RapportRecord& r = *gData;
    validate(r);  // counts, sizes and resolution bounded before they index or divide
    const double pw = effectivePatternWidth(r), ph = effectivePatternHeight(r);
    {
        RapportRecord points = r;
        toPoints(points, pw, ph);
        if (SPErr e = refuseWhatTheHostCannotHold(points)) return e;
    }
    // 1.
    toPoints(r, pw, ph);
    const double W = r.motifWidth, H = r.motifHeight, PW = r.patternWidth, PH = r.patternHeight;

    // The first step that fails ends the build; its name goes to the designer.
#define STEP(name, call)                          \
    do {                                          \
        if (SPErr e_ = (call)) {                  \
            if (failedStep) *failedStep = (name); \
            return e_;                            \
        }                                         \
    } while (0)

    // 2.-4. The motif to the clipboard; its own layer at the top left; the canvas.
    if (r.hasSelection == 0) STEP("Select the motif (setd)", RectangleSelection(0, 0, H, W));
    STEP("Copy the motif (copy)", PlayeventCopy());
    STEP("Select the motif (setd)", RectangleSelection(0, 0, H, W));
    STEP("Paste the motif (past)", PlayeventPaste());
    STEP("Canvas Size (CnvS)", PlayeventCanvasSize(static_cast<float>(PW), static_cast<float>(PH)));

    // 5. One copy per active cell, column by column from the left, each from the top.
    bool first = true;
    const SPErr built = eachCopy(r, [&](const Copy& c) -> SPErr {
        STEP("Select the motif (setd)", RectangleSelection(0, 0, H, W));
        STEP("Paste a copy (past)", PlayeventPaste());
        STEP("Move a copy (move)", PlayeventMove(static_cast<float>(c.x), static_cast<float>(c.y)));
        const float scale = c.cell.scale;
        if (scale != 1.0f) STEP("Scale a copy (Trnf)", PlayeventScale(c.x - W / 2, c.y - H / 2, 100.0f * scale, 100.0f * scale));
        if (c.cell.mirrorA) STEP("Flip a copy (Flip)", PlayeventFlipV());
        if (c.cell.mirrorB) STEP("Flip a copy (Flip)", PlayeventFlipH());
        STEP("Rotate a copy (Trnf)", PlayeventTransform(static_cast<float>(static_cast<double>(c.cell.rotation))));
        if (!first) STEP("Merge Down (Mrg2)", PlayeventMergeLayers());
        first = false;
        return 0;
    });
    if (built) return built;

    // 6.
    STEP("Select All (setd)", PlayeventSelectAll());
    STEP("Crop (Crop)", PlayeventCrop());
#undef STEP
    return 0;
}

}  // namespace iterana
