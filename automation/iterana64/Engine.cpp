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

#include <common/TellDesigner.h>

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

// The host holds no layer beyond these (a copy larger is refused part-way through the build).
constexpr double kHostMaxSide = 300000, kHostMaxPixels = double(int64_t(1) << 28);
// Scaled copies together may hold this many times the pixels of the canvas (or of the
// copies unscaled, when more): the host scales every pixel of a copy, also what the crop
// cuts away, so a copy scaled far beyond the canvas costs minutes and gigabytes.
constexpr double kScaledCopiesPerCanvas = 16;

std::string count(double v) {
    std::string s = std::to_string(static_cast<long long>(v)), out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i && (s.size() - i) % 3 == 0) out += ',';
        out += s[i];
    }
    return out;
}
std::string percent(float scale) {
    char b[32];
    std::snprintf(b, sizeof b, "%.10g %%", double(scale) * 100);
    return b;
}

// Before anything is played: every copy the host will make must fit its limits, and all of
// them together a bounded number of canvases. The refusal is told here; the code answered.
SPErr refuseOversizedCopies(const RapportRecord& r, double pw, double ph) {
    const double W = r.motifWidth, H = r.motifHeight;
    const int nH = r.repeatCountH, nV = r.repeatCountV;
    double scaled = 0, unscaled = 0, largest = 0;
    int largestH = 0, largestV = 0;
    for (int i = -1; i <= nH; ++i)
        for (int k = -1; k <= nV; ++k) {
            const int c = i == -1 ? nH - 1 : i == nH ? 0 : i;
            const int row = k == -1 ? 0 : k == nV ? nV - 1 : nV - 1 - k;
            const RapportCell& cell = r.cells[c][row];
            if (!cell.active) continue;
            const double s = cell.scale;
            const double w = std::max(1.0, std::round(W * s)), h = std::max(1.0, std::round(H * s));
            const double t = std::fmod(double(cell.rotation), 360.0) * std::numbers::pi / 180;
            const double ct = std::fabs(std::cos(t)), st = std::fabs(std::sin(t));
            const double bw = std::ceil(w * ct + h * st - 1e-6), bh = std::ceil(w * st + h * ct - 1e-6);
            if (std::max({w, h, bw, bh}) > kHostMaxSide || std::max(w * h, bw * bh) > kHostMaxPixels) {
                common::tellDesigner("The repeat could not be built.",
                                     "The cell in column " + std::to_string(c + 1) + ", row " + std::to_string(row + 1) +
                                         " is scaled to " + percent(cell.scale) + ": its copy would be " + count(w) + " × " +
                                         count(h) + " pixels, more than the host can hold (300,000 on a side, 268,435,456 in all). "
                                         "Nothing was built.");
                return kSPOutOfMemoryError;
            }
            scaled += bw * bh;
            unscaled += W * H;
            if (s > largest) largest = s, largestH = c, largestV = row;
        }
    const double allowed = kScaledCopiesPerCanvas * std::max(pw * ph, unscaled);
    if (scaled <= allowed) return 0;
    common::tellDesigner("The repeat could not be built.",
                         "Its scaled copies would hold " + count(scaled) + " pixels, more than " + count(allowed) + " (" +
                             std::to_string(int(kScaledCopiesPerCanvas)) +
                             " times the canvas, or the copies unscaled when more): the largest scale is " +
                             percent(float(largest)) + ", in column " + std::to_string(largestH + 1) + ", row " +
                             std::to_string(largestV + 1) + ". Lower the scales. Nothing was built.");
    return kSPOutOfMemoryError;
}
}  // namespace

SPErr DoRep(std::string* failedStep) {
    RapportRecord& r = *gData;
    validate(r);  // counts, sizes and resolution bounded before they index or divide
    const double res = r.resolution;
    const double pw = effectivePatternWidth(r), ph = effectivePatternHeight(r);
    if (SPErr e = refuseOversizedCopies(r, pw, ph)) return e;

    // 1. Pixels to points, in place.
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

    const double W = r.motifWidth, H = r.motifHeight, PW = r.patternWidth, PH = r.patternHeight;
    const int nH = r.repeatCountH, nV = r.repeatCountV;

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
    for (int i = -1; i <= nH; ++i) {
        const int c = i == -1 ? nH - 1 : i == nH ? 0 : i;
        for (int k = -1; k <= nV; ++k) {
            const int row = k == -1 ? 0 : k == nV ? nV - 1 : nV - 1 - k;
            const RapportCell& cell = r.cell(c, row);
            if (!cell.active) continue;
            const double bx = static_cast<double>(static_cast<float>(PW) * static_cast<float>(i) / static_cast<float>(nH));
            const double by = static_cast<double>(static_cast<float>(PH) * static_cast<float>(k) / static_cast<float>(nV));
            const double dy = remainderOf(static_cast<double>(r.offsetV * static_cast<float>(c)), H);
            const double dx = remainderOf(static_cast<double>(r.offsetH * static_cast<float>(row)), W);
            STEP("Select the motif (setd)", RectangleSelection(0, 0, H, W));
            STEP("Paste a copy (past)", PlayeventPaste());
            STEP("Move a copy (move)", PlayeventMove(static_cast<float>(bx + dx), static_cast<float>(by + dy)));
            const float scale = cell.scale;
            if (scale != 1.0f)
                STEP("Scale a copy (Trnf)", PlayeventScale(bx + dx - W / 2, by + dy - H / 2, 100.0f * scale, 100.0f * scale));
            if (cell.mirrorA) STEP("Flip a copy (Flip)", PlayeventFlipV());
            if (cell.mirrorB) STEP("Flip a copy (Flip)", PlayeventFlipH());
            STEP("Rotate a copy (Trnf)", PlayeventTransform(static_cast<float>(static_cast<double>(cell.rotation))));
            if (!first) STEP("Merge Down (Mrg2)", PlayeventMergeLayers());
            first = false;
        }
    }

    // 6.
    STEP("Select All (setd)", PlayeventSelectAll());
    STEP("Crop (Crop)", PlayeventCrop());
#undef STEP
    return 0;
}

}  // namespace iterana
