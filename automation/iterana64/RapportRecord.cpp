/*
 * Fills, bounds, loads and stores the settings record that the window and the preview share.
 * Loading copies a file's bytes straight over the record's slice and only then bounds them, so
 * nothing may use the values between the two steps. The pattern size helpers work on the record as
 * it stands, without bounding it.
 */
#include "RapportRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace iterana {

// The motif size must be set first, as the pattern size comes from it: a motif 100 wide gives 300.
void writeDefaults(RapportRecord& r) {
    r.repeatCountH = 3;
    r.repeatCountV = 3;
    r.offsetH = 0.0f;
    r.offsetV = 0.0f;
    r.unitIndexH = 1;
    r.unitIndexV = 1;
    r.oddEvenShift = 0;
    r.coverageRandom = 0;
    r.scaleRandom = 0;
    r.rotateRandom = 0;
    r.mirrorRandom = 0;
    r.selectedH = 0;
    r.selectedV = 0;
    r.gap = 2;
    // Covers the whole grid, not just 3 by 3, so the checkerboard carries on when the counts are
    // raised; cell (0, 0) starts off.
    for (int h = 0; h < kMaxRepeats; ++h)
        for (int v = 0; v < kMaxRepeats; ++v) {
            RapportCell& c = r.cell(h, v);
            c.active = static_cast<uint8_t>((h + v) % 2);
            c.rotation = 0.0;
            c.mirrorA = 0;
            c.mirrorB = 0;
            c.scale = 1.0f;
        }
    r.patternWidth = r.motifWidth * r.repeatCountH;
    r.patternHeight = r.motifHeight * r.repeatCountV;
}

namespace {
template <class F>
bool fix(F& field, bool ok, decltype(field.get()) value) {
    if (ok) return true;
    field = value;
    return false;
}
}  // namespace

// Each check is joined with &=, which does not short-circuit, so one bad value never stops the
// later ones from being bounded.
bool validate(RapportRecord& r) {
    bool ok = true;
    auto in = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
    ok &= fix(r.repeatCountH, r.repeatCountH >= 1 && r.repeatCountH <= kMaxRepeats,
              static_cast<int16_t>(std::clamp<int>(r.repeatCountH, 1, kMaxRepeats)));
    ok &= fix(r.repeatCountV, r.repeatCountV >= 1 && r.repeatCountV <= kMaxRepeats,
              static_cast<int16_t>(std::clamp<int>(r.repeatCountV, 1, kMaxRepeats)));
    ok &= fix(r.gap, r.gap >= 1, int16_t(1));
    // Must follow the counts: a stored count of 25 is first cut to 20, then a selection of 22
    // falls back to 0.
    ok &= fix(r.selectedH, r.selectedH >= 0 && r.selectedH < r.repeatCountH, int16_t(0));
    ok &= fix(r.selectedV, r.selectedV >= 0 && r.selectedV < r.repeatCountV, int16_t(0));
    ok &= fix(r.resolution, in(r.resolution, 1e-3, 1e6), 72.0);
    ok &= fix(r.motifWidth, in(r.motifWidth, 1, 1e7), 1.0);
    ok &= fix(r.motifHeight, in(r.motifHeight, 1, 1e7), 1.0);
    // A pattern size is motif × count (0 or less) or a canvas of at least one pixel: one
    // between 0 and 1 would be refused by the canvas event part-way through the build.
    auto pattern = [&](double v) { return in(v, -1e7, 0) || in(v, 1, 1e7); };
    // A size of 0.4 or NaN becomes 0, which selects motif × count.
    ok &= fix(r.patternWidth, pattern(r.patternWidth), 0.0);
    ok &= fix(r.patternHeight, pattern(r.patternHeight), 0.0);
    ok &= fix(r.offsetH, in(r.offsetH, -1e7, 1e7), 0.0f);
    ok &= fix(r.offsetV, in(r.offsetV, -1e7, 1e7), 0.0f);
    for (int h = 0; h < kMaxRepeats; ++h)
        for (int v = 0; v < kMaxRepeats; ++v) {
            RapportCell& c = r.cell(h, v);
            ok &= fix(c.rotation, in(c.rotation, -1e6, 1e6), 0.0);
            ok &= fix(c.scale, in(c.scale, 1e-6, 1e4), 1.0f);
        }
    return ok;
}

common::URL prefsFile() { return common::applicationDataDirectory(kPrefsFileName); }

bool readImage(RapportRecord& r, const common::URL& url, std::string* why) {
    const auto data = common::readSettingsFile(url, kImageBytes, why);
    if (!data || data->size() < kImageBytes) return false;
    // The slice ends at 776 + 10160 = 10936, just where proxyImage begins, so loading leaves that
    // pointer alone.
    std::memcpy(imageSlice(r), data->data(), kImageBytes);
    validate(r);
    return true;
}

bool writeImage(RapportRecord& r, const common::URL& url) {
    return common::writeSettingsFile(url, imageSlice(r), kImageBytes);
}

double effectivePatternWidth(const RapportRecord& r) {
    return r.patternWidth > 0 ? double(r.patternWidth) : r.motifWidth * r.repeatCountH;
}
double effectivePatternHeight(const RapportRecord& r) {
    return r.patternHeight > 0 ? double(r.patternHeight) : r.motifHeight * r.repeatCountV;
}

}  // namespace iterana
