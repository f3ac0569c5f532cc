// The cell commands of the repeat window: orientation presets, switching cells off, flips,
// the regular pattern, the random fill, the minimum pattern size and the four switches.
// Each command that changes cells takes its undo step first and redraws after.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>

#include "Iterana.h"
#include "IteranaControler.h"

namespace iterana {

namespace {
unsigned gTestSeed = 0;

int16_t toggled(int16_t v) { return v == 0 ? 1 : 0; }
bool on(int16_t v) { return v == 1; }
}  // namespace

void IteranaControler::setRandomSeedForTesting(unsigned seed) { gTestSeed = seed; }

void IteranaControler::F(int preset) {
    if (preset < 1 || preset > 8) return;
    RapportCell* c = selectedCell();
    if (!c) return;
    takeUndoStep();
    c->active = 1;
    c->rotation = 90.0 * ((preset - 1) % 4);
    c->mirrorA = preset >= 5 ? 1 : 0;
    c->mirrorB = 0;
    redraw();
}

void IteranaControler::killOne() {
    RapportCell* c = selectedCell();
    if (!c) return;
    takeUndoStep();
    c->active = 0;
    redraw();
}

void IteranaControler::killAll() {
    if (!gData) return;
    takeUndoStep();
    for (int h = 0; h < kMaxRepeats; ++h)
        for (int v = 0; v < kMaxRepeats; ++v) {
            RapportCell& c = gData->cell(h, v);
            c.active = 0;
            c.scale = 1.0f;
            c.rotation = 0.0;
            c.mirrorA = 0;
            c.mirrorB = 0;
        }
    redraw();
}

void IteranaControler::symH() {
    RapportCell* c = selectedCell();
    if (!c) return;
    takeUndoStep();
    c->mirrorA = c->mirrorA == 1 ? 0 : 1;
    redraw();
}

void IteranaControler::symV() {
    RapportCell* c = selectedCell();
    if (!c) return;
    takeUndoStep();
    c->mirrorB = c->mirrorB == 1 ? 0 : 1;
    redraw();
}

void IteranaControler::patternMaker() {
    if (!gData) return;
    RapportRecord& r = *gData;
    takeUndoStep();
    // A gap under 1 would divide by zero: it is held to 1 and the field shows it.
    if (gapField) r.gap = static_cast<int16_t>(std::clamp(gapField->intValue(), 1, int(INT16_MAX)));
    if (r.gap < 1) r.gap = 1;
    if (gapField) gapField->setIntValue(r.gap);
    const int nh = std::clamp<int>(r.repeatCountH, 0, kMaxRepeats), nv = std::clamp<int>(r.repeatCountV, 0, kMaxRepeats);
    for (int v = 0; v < nv; ++v)
        for (int h = 0; h < nh; ++h) {
            // The row index times the row count, as the pattern has always been numbered.
            int n = v * r.repeatCountV + h;
            if (on(r.oddEvenShift)) n += ((v % 2) * r.gap) / 2;
            r.cell(h, v).active = n % r.gap == 0 ? 1 : 0;
        }
    redraw();
}

void IteranaControler::doRandom() {
    if (!gData) return;
    RapportRecord& r = *gData;
    takeUndoStep();
    std::srand(static_cast<unsigned>(std::clock()));
    auto value = [](tk::TextField* f, double fallback) {
        const double v = f ? f->doubleValue() : fallback;
        return std::isfinite(v) ? v : fallback;
    };
    // Scales held to 1 % .. 10000 % (no zero, negative or endless scale); rotations to what
    // the record keeps.
    const double smin = std::clamp(value(scaleMin, 20), 1.0, 1e4) / 100, smax = std::clamp(value(scaleMax, 120), 1.0, 1e4) / 100;
    const double rmin = std::clamp(value(rotMin, 10), -1e6, 1e6), rmax = std::clamp(value(rotMax, 300), -1e6, 1e6);
    const double cover = value(deckung, 50);
    std::srand(gTestSeed ? gTestSeed : static_cast<unsigned>(std::time(nullptr)));
    const int nh = std::clamp<int>(r.repeatCountH, 0, kMaxRepeats), nv = std::clamp<int>(r.repeatCountV, 0, kMaxRepeats);
    for (int h = 0; h < nh; ++h)
        for (int v = 0; v < nv; ++v) {
            RapportCell& c = r.cell(h, v);
            if (on(r.coverageRandom)) c.active = cover >= std::rand() % 100 ? 1 : 0;
            if (on(r.mirrorRandom)) {
                c.mirrorA = std::rand() % 2 ? 1 : 0;
                c.mirrorB = std::rand() % 2 ? 1 : 0;
            }
            if (on(r.rotateRandom)) c.rotation = (std::rand() % 100) * (rmax - rmin) / 99 + rmin;
            if (on(r.scaleRandom)) c.scale = static_cast<float>((std::rand() % 100) * (smax - smin) / 99 + smin);
        }
    redraw();
}

void IteranaControler::rapportMin() {
    if (!gData) return;
    RapportRecord& r = *gData;
    takeUndoStep();
    r.patternWidth = r.motifWidth * r.repeatCountH;
    r.patternHeight = r.motifHeight * r.repeatCountV;
    show(documentH, RefreshUnitDisplay(r.patternWidth, 1));
    show(documentV, RefreshUnitDisplay(r.patternHeight, 2));
    redraw();
}

void IteranaControler::pairImpair_() {
    if (gData) gData->oddEvenShift = toggled(gData->oddEvenShift);
}
void IteranaControler::deckungNehmen() {
    if (!gData) return;
    gData->coverageRandom = toggled(gData->coverageRandom);
    // The keep-size box is the same switch.
    if (keepSizeButton) keepSizeButton->setState(on(gData->coverageRandom));
}
void IteranaControler::ScaleRandom() {
    if (gData) gData->scaleRandom = toggled(gData->scaleRandom);
}
void IteranaControler::RotateRandom() {
    if (gData) gData->rotateRandom = toggled(gData->rotateRandom);
}
void IteranaControler::symRandom() {
    if (gData) gData->mirrorRandom = toggled(gData->mirrorRandom);
}

}  // namespace iterana
