// The repeat window's fields and the record, both ways: units, offset presets, the refill
// from the record and the read-back of typed values (held to what the record may hold).
#include <algorithm>
#include <cmath>
#include <utility>

#include <toolkit/Controls.h>
#include <toolkit/View.h>

#include "Iterana.h"
#include "IteranaControler.h"

namespace iterana {

// The controller goes first, so the record already has the typed values when the toolkit's own
// handling runs. The field reaches it through the global pointer, which is null while no
// controller exists.
void IteranaTextField::textDidEndEditing() {
    if (gIteranaControler) gIteranaControler->displayIt();
    tk::TextField::textDidEndEditing();
}

void IteranaScalRotField::textDidEndEditing() {
    if (gIteranaControler) gIteranaControler->scalRotIt();
    tk::TextField::textDidEndEditing();
}

double unitShown(double v, int index, double res) {
    switch (index) {
        case 1: return v * res / 72;
        case 2: return v / res * 2.54;
        case 3: return v / res * 2.54 * 10;
        case 4: return v / res;
        default: return v;
    }
}

double unitRead(double v, int index, double res) {
    switch (index) {
        case 1: return 72 * v / res;
        case 2: return v * res / 2.54;
        case 3: return v * res / 2.54 / 10;
        case 4: return v * res;
        default: return v;
    }
}

// VerifDropdDown searches these indices in order, so the order of the cases has to match the items
// of the offset popups.
double presetFraction(int index) {
    switch (index) {
        case 0: return 0;
        case 1: return 1.0 / 4;
        case 2: return 1.0 / 3;
        case 3: return 1.0 / 2;
        case 4: return 2.0 / 3;
        case 5: return 3.0 / 4;
        case 6: return 0;
        default: return 1.0 / 4;
    }
}

namespace {
// Without a popup the index is -1, which the conversions treat as pixels.
int unitIndex(const tk::PopUpButton* p) { return p ? p->indexOfSelectedItem() : -1; }
// The clamp comes before the cast, so a huge typed number cannot wrap in 16 bits; 0 and negative
// counts become 1.
int16_t clampCount(int v) { return static_cast<int16_t>(std::clamp(v, 1, kMaxRepeats)); }
// What the record's bounds allow for a size and an offset (validate).
constexpr double kMaxPixels = 1e7;
}  // namespace

// Axis 1 takes the horizontal popup, any other value the vertical one. The unit comes from the
// popup's current selection, not from the index stored in the record.
double IteranaControler::RefreshUnitDisplay(double value, int16_t axis) const {
    return unitShown(value, unitIndex(axis == 1 ? unitH : unitV), gData ? double(gData->resolution) : 72.0);
}

double IteranaControler::ComputePoint(double value, int16_t axis) const {
    return unitRead(value, unitIndex(axis == 1 ? unitH : unitV), gData ? double(gData->resolution) : 72.0);
}

RapportCell* IteranaControler::selectedCell() {
    if (!gData) return nullptr;
    // The preview sets the indices; the grid bounds hold whatever it stored.
    const int h = std::clamp<int>(gData->selectedH, 0, kMaxRepeats - 1);
    const int v = std::clamp<int>(gData->selectedV, 0, kMaxRepeats - 1);
    return &gData->cell(h, v);
}

void IteranaControler::redraw() {
    if (proxyView) proxyView->setNeedsDisplay();
}

int IteranaControler::shownSlot(const tk::TextField* f) const {
    if (f == documentH) return 0;
    if (f == documentV) return 1;
    if (f == dropdownH) return 2;
    if (f == dropdownV) return 3;
    return -1;
}

// The text is read back from the field after setting it, because the comparison in changed needs
// the field's own formatting of the number. Showing one of the four tracked fields by another way
// would make its rounded text look like a user's entry.
void IteranaControler::show(tk::TextField* f, double value) {
    if (!f) return;
    f->setDoubleValue(value);
    if (int i = shownSlot(f); i >= 0) shownText_[i] = f->stringValue();
}

// Fields without a slot count as changed every time; a null field never does, so callers may
// dereference it after a true result.
bool IteranaControler::changed(const tk::TextField* f) const {
    const int i = shownSlot(f);
    return f && (i < 0 || f->stringValue() != shownText_[i]);
}

void IteranaControler::refreshSizes(int16_t axis) {
    RapportRecord& r = *gData;
    if (axis == 1) {
        show(docMinH, RefreshUnitDisplay(r.motifWidth * r.repeatCountH, 1));
        show(documentH, RefreshUnitDisplay(r.patternWidth, 1));
        show(selectH, RefreshUnitDisplay(r.motifWidth, 1));
    } else {
        show(docMinV, RefreshUnitDisplay(r.motifHeight * r.repeatCountV, 2));
        show(documentV, RefreshUnitDisplay(r.patternHeight, 2));
        show(selectV, RefreshUnitDisplay(r.motifHeight, 2));
    }
}

void IteranaControler::restoreUI() {
    if (!gData) return;
    RapportRecord& r = *gData;
    // A stored index the popup lacks selects nothing: its sizes are shown in pixels, as the
    // conversion of any other index is.
    for (auto [p, index] : {std::pair{unitH, int(r.unitIndexH)}, std::pair{unitV, int(r.unitIndexV)}})
        if (p) p->selectItem(index < p->numberOfItems() ? index : -1);
    if (popDownH) popDownH->selectItem(0);
    if (popDownV) popDownV->selectItem(0);
    show(repeatsH, r.repeatCountH);
    show(repeatsV, r.repeatCountV);
    // The unit popups must be set by now, since the sizes are converted with their current
    // selection.
    refreshSizes(1);
    refreshSizes(2);
    setRotScale();
    show(dropdownH, r.offsetH * 100.0 / r.motifWidth);
    VerifDropdDown(1);
    show(dropdownV, r.offsetV * 100.0 / r.motifHeight);
    VerifDropdDown(2);
    show(gapField, r.gap);
    // The limits of the random fill have no place in the record, so each refill puts these
    // starting values back over what was typed. They equal the fallbacks in doRandom.
    show(deckung, 50);
    show(scaleMin, 20);
    show(scaleMax, 120);
    show(rotMin, 10);
    show(rotMax, 300);
    if (pairImpair) pairImpair->setState(r.oddEvenShift == 1);
    if (coverageButton) coverageButton->setState(r.coverageRandom == 1);
    if (scalingButton) scalingButton->setState(r.scaleRandom == 1);
    if (rotationButton) rotationButton->setState(r.rotateRandom == 1);
    if (miroringButton) miroringButton->setState(r.mirrorRandom == 1);
    if (keepSizeButton) keepSizeButton->setState(r.coverageRandom == 1);
    redraw();
}

// Selects the preset that matches the stored offset within 0.01 pixel, a tolerance needed because
// the offset is kept as a float. With a motif of 300 and an offset of 100, index 2 fits (300 / 3).
// A zero offset stops at index 0, so index 6 is left for offsets that fit no preset.
void IteranaControler::VerifDropdDown(int16_t axis) {
    if (!gData) return;
    const double size = axis == 1 ? gData->motifWidth : gData->motifHeight;
    const double offset = axis == 1 ? gData->offsetH : gData->offsetV;
    int found = 6;
    for (int i = 0; i <= 6; ++i) {
        const double preset = ResolveMenu(i) * size;
        if (offset - 0.01 < preset && preset < offset + 0.01) {
            found = i;
            break;
        }
    }
    if (tk::PopUpButton* p = axis == 1 ? popDownH : popDownV) p->selectItem(found);
}

void IteranaControler::dropPopH() {
    if (!gData || !popDownH) return;
    const double fraction = ResolveMenu(popDownH->indexOfSelectedItem());
    gData->offsetH = static_cast<float>(gData->motifWidth * fraction);
    show(dropdownH, fraction * 100);
    redraw();
}

void IteranaControler::dropPopV() {
    if (!gData || !popDownV) return;
    const double fraction = ResolveMenu(popDownV->indexOfSelectedItem());
    gData->offsetV = static_cast<float>(gData->motifHeight * fraction);
    show(dropdownV, fraction * 100);
    redraw();
}

// The sizes are shown again at once, which also renews the remembered texts. Otherwise displayIt
// would read a number written in the old unit as one in the new unit.
void IteranaControler::dropUnitH() {
    if (!gData || !unitH) return;
    // No selection gives -1, which would become 255 in the unsigned byte; it is stored as 0, also
    // pixels.
    gData->unitIndexH = static_cast<uint8_t>(std::max(0, unitH->indexOfSelectedItem()));
    refreshSizes(1);
}

void IteranaControler::dropUnitV() {
    if (!gData || !unitV) return;
    gData->unitIndexV = static_cast<uint8_t>(std::max(0, unitV->indexOfSelectedItem()));
    refreshSizes(2);
}

// Runs at the end of editing of any IteranaTextField and goes through all fields, not just the
// edited one. The undo step precedes the first write, so it holds the record as it was before the
// edit. Counts come before the size refresh, because the minimum sizes are motif size times count.
void IteranaControler::displayIt() {
    if (!gData) return;
    RapportRecord& r = *gData;
    takeUndoStep();
    // Counts held to the grid.
    if (repeatsH) r.repeatCountH = clampCount(repeatsH->intValue());
    if (repeatsV) r.repeatCountV = clampCount(repeatsV->intValue());
    show(repeatsH, r.repeatCountH);
    show(repeatsV, r.repeatCountV);
    // A size that cannot make a canvas of at least one pixel leaves the old one.
    auto size = [&](tk::TextField* f, le<double>& field, int16_t axis) {
        // Also skips a missing field, so the next line can use the pointer.
        if (!changed(f)) return;
        const double v = ComputePoint(f->doubleValue(), axis);
        if (std::isfinite(v) && v >= 1 && v <= kMaxPixels) field = v;
    };
    size(documentH, r.patternWidth, 1);
    size(documentV, r.patternHeight, 2);
    auto offset = [&](tk::TextField* f, le<float>& field, double motif) {
        if (!changed(f)) return;
        // The field holds a percentage of the motif: 25 with a motif of 400 gives an offset of 100
        // pixels. Negative offsets are accepted, and only the magnitude is limited.
        const double v = f->doubleValue() / 100 * motif;
        if (std::isfinite(v) && std::fabs(v) <= kMaxPixels) field = static_cast<float>(v);
    };
    offset(dropdownV, r.offsetV, r.motifHeight);
    VerifDropdDown(2);
    offset(dropdownH, r.offsetH, r.motifWidth);
    VerifDropdDown(1);
    // Every size field shows the record again (a refused entry its old value).
    refreshSizes(1);
    refreshSizes(2);
    show(dropdownH, r.offsetH * 100.0 / r.motifWidth);
    show(dropdownV, r.offsetV * 100.0 / r.motifHeight);
    redraw();
}

void IteranaControler::scalRotIt() {
    RapportCell* c = selectedCell();
    if (!c) return;
    if (curScale) {
        // A scale of at least 1 % and at most what the record allows; not a number: as it was.
        const double v = curScale->doubleValue();
        // The field shows percent and the cell keeps a factor: 50 becomes 0.5, and 0 is raised to
        // 1 and stored as 0.01.
        if (std::isfinite(v)) c->scale = static_cast<float>(std::clamp(v, 1.0, 1e6) / 100);
    }
    if (curRot) c->rotation = static_cast<double>(curRot->intValue());
    // Shows the stored values again, so a clamped or refused entry is replaced by what the cell
    // really holds.
    setRotScale();
    redraw();
}

void IteranaControler::setRotScale() {
    RapportCell* c = selectedCell();
    if (!c) return;
    show(curScale, double(c->scale) * 100);
    show(curRot, c->rotation);
}

// These four change only the field, not the record. For the two offsets, show also remembers the
// text, so a later displayIt does not take it for a typed value and leaves the record's offset
// alone.
void IteranaControler::setDecalH(double percent) { show(dropdownH, percent); }
void IteranaControler::setDecalV(double percent) { show(dropdownV, percent); }
void IteranaControler::setRotationValue(double degrees) { show(curRot, degrees); }
void IteranaControler::setScaleValue(double percent) { show(curScale, percent); }

}  // namespace iterana
