// The colourway colour commands of the main window: the found colours or the nearest
// swatches into the current colourway, the dice, clearing, the colourway's name and the
// colour notes. A colourway colour is kept twice: as chosen and as rendered, the latter
// moved away from the reference white in Lab by the found colour's mix factor.
#include "PinxoraControler.h"
#include "window/VarianteView.h"

#include <common/ProtocolControler.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Foundation.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace {

// Dereferences gMyData without a check, so each command tests it for null before calling this or
// the row counts below.
PinxoraStateRecord& state() { return gMyData->state; }
// Holds the stored count to the table size, so a negative count gives no rows and one that is too
// large cannot run a loop past the table's end.
int colorRows() { return std::clamp<int>(state().colorCount, 0, kMaxColors); }
int swatchRows() { return std::clamp<int>(state().swatchCount, 0, kMaxSwatches); }

// Puts the 8-bit value in the high byte and leaves the low byte zero: 255 becomes 65280, and a
// shift right by 8 gives 255 back.
uint16_t high(int v8) { return static_cast<uint16_t>(std::clamp(v8, 0, 255) << 8); }

void recordStep(const char* key) {
    if (gProtocolController)
        gProtocolController->setUndoablePosition(key);
}

bool optionHeld() { return (tk::currentModifierFlags() & tk::OptionKey) != 0; }

}  // namespace

// Converts the 8-bit colour to Lab, scales its distance from the reference white by the row's mix
// factor and converts back. The result starts out as the chosen colour, so a missing data block or
// a failed conversion in either direction returns that unchanged. With a reference of 128, a
// component of 148 and a factor of 1.5, the mixed component is 128 + 20 * 1.5 = 158.
RGBColor PinxoraControler::mixedColor(int row, uint8_t r, uint8_t g, uint8_t b) {
    RGBColor out;
    out.red = high(r);
    out.green = high(g);
    out.blue = high(b);
    if (!gMyData) return out;
    const PinxoraStateRecord& s = state();
    int16_t lab[4] = {r, g, b, 0};
    // Without the host's conversion the colour renders as chosen.
    if (convertForPicture(0, 3, lab) != 0) return out;
    // A factor of 1 reproduces the colour's own Lab value; source kinds 1 and 3 and rows outside
    // the table keep it.
    float m = 1.0f;
    if (s.sourceKind != 1 && s.sourceKind != 3 && row >= 0 && row < kMaxColors) m = s.foundColors[row].mixFactor;
    // The clamp below would let a NaN through, and converting that to an integer is undefined.
    if (!std::isfinite(m)) m = 1.0f;
    int16_t mixed[4] = {0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const float ref = float(int16_t(s.referenceLab[k]));
        const float v = ref + (float(lab[k]) - ref) * m;
        // Held to the host's 8-bit Lab encoding before truncation (a large factor from a
        // file must not overflow the conversion).
        mixed[k] = static_cast<int16_t>(std::clamp(v, 0.0f, 255.0f));
    }
    if (convertForPicture(3, 0, mixed) != 0) return out;
    out.red = high(mixed[0]);
    out.green = high(mixed[1]);
    out.blue = high(mixed[2]);
    return out;
}

// Writes the found colours into the current colourway only, row by row, with the chosen colour,
// the rendered colour and the name kept in step.
void PinxoraControler::copyOriginalColors() {
    if (!gMyData) return;
    PinxoraStateRecord& s = state();
    const int v = colourway::current();
    for (int i = 0; i < colorRows(); ++i) {
        const FoundColorEntry& f = s.foundColors[i];
        // Capped before the narrowing to uint8_t below, where a 300 would otherwise wrap to 44.
        const int r = std::min<int>(f.red, 255), g = std::min<int>(f.green, 255), b = std::min<int>(f.blue, 255);
        RGBColor& chosen = s.variantColors.at(v, i);
        chosen.red = high(r);
        chosen.green = high(g);
        chosen.blue = high(b);
        s.renderedColors.at(v, i) = mixedColor(i, uint8_t(r), uint8_t(g), uint8_t(b));
        colourway::storeName(s.variantes[v].colorNames[i], colourway::freeColorName(" %d/%d/%d", r, g, b));
    }
}

// Searches the swatches in order for the smallest straight-line distance in 8-bit RGB. Found
// 200/100/50 against swatch 197/104/50 gives the root of 9 + 16, so 5. The answer is also 0 for a
// bad row or an empty list, so callers must check for swatches themselves.
int16_t PinxoraControler::getNearSwatchList(int16_t i) {
    if (!gMyData || i < 0 || i >= kMaxColors) return 0;
    const PinxoraStateRecord& s = state();
    const FoundColorEntry& f = s.foundColors[i];
    // Above any possible distance, since black to white is only about 442, so the first swatch is
    // always taken.
    float best = 1000000.0f;
    int16_t index = 0;
    for (int j = 0; j < swatchRows(); ++j) {
        const SwatchRecord& sw = s.swatchTable[j];
        const float dr = float(int(f.red)) - float(colourway::swatchValue(sw.red) >> 8);
        const float dg = float(int(f.green)) - float(colourway::swatchValue(sw.green) >> 8);
        const float db = float(int(f.blue)) - float(colourway::swatchValue(sw.blue) >> 8);
        const float d = std::sqrt(dr * dr + dg * dg + db * db);
        // The strict comparison keeps the earlier swatch when two are equally near.
        if (d < best) {
            best = d;
            index = static_cast<int16_t>(j);
        }
    }
    return index;
}

void PinxoraControler::getColorsFromOriginalOrSwatch() {
    if (!gMyData) return;
    const bool option = optionHeld();
    // With no swatches loaded there is nothing to take: no step, no change.
    if (!option && swatchRows() == 0) return;
    recordStep("!CopyColorToVar!");
    if (option) {
        copyOriginalColors();
    } else {
        PinxoraStateRecord& s = state();
        const int v = colourway::current();
        for (int i = 0; i < colorRows(); ++i) {
            // Index 0 names a real swatch here because the empty list was turned away above.
            const SwatchRecord& sw = s.swatchTable[getNearSwatchList(static_cast<int16_t>(i))];
            const uint16_t r = colourway::swatchValue(sw.red), g = colourway::swatchValue(sw.green),
                           b = colourway::swatchValue(sw.blue);
            RGBColor& chosen = s.variantColors.at(v, i);
            chosen.red = r;
            chosen.green = g;
            chosen.blue = b;
            // The chosen colour keeps all 16 bits of the swatch, while the mix starts from the
            // high bytes only.
            s.renderedColors.at(v, i) = mixedColor(i, uint8_t(r >> 8), uint8_t(g >> 8), uint8_t(b >> 8));
            colourway::storeName(s.variantes[v].colorNames[i], colourway::slotText(sw.name));
        }
    }
    setColorNames();
    restoreUI();
    redraw();
}

void PinxoraControler::rollTheDice() {
    if (!gMyData) return;
    // Read once, so that the test for swatches and the choice of command below agree even if the
    // key is released in between.
    const bool option = optionHeld();
    if (option && swatchRows() == 0) return;
    recordStep("!Random from Swatch!");
    if (option)
        randomFromSwatch();
    else
        shufffleColors();
    setColorNames();
    redraw();
    restoreUI();
}

namespace {
// A seed of 0 or more makes a roll repeatable from the same starting colours; a negative one takes
// the current time.
void seedDice(int64_t seed) {
    std::srand(seed >= 0 ? static_cast<unsigned>(seed) : static_cast<unsigned>(std::time(nullptr)));
}
}  // namespace

// Shuffles row numbers first and moves the colours afterwards. Swapping entries keeps p a
// permutation, so no colour is lost or doubled.
void PinxoraControler::shufffleColors() {
    if (!gMyData) return;
    PinxoraStateRecord& s = state();
    // Taken from the clamped count, which also keeps n within the local arrays below.
    s.colorTableCount = static_cast<int16_t>(colorRows());
    const int n = s.colorTableCount;
    if (n <= 0) return;
    int p[kMaxColors];
    for (int i = 0; i < n; ++i) p[i] = i;
    seedDice(diceSeed);
    // Five colours get three swaps; a and b may coincide, so some rows can stay where they are.
    for (int k = 0; k < n / 2 + 1; ++k) {
        const int a = std::rand() % n;
        const int b = std::rand() % n;
        std::swap(p[a], p[b]);
    }
    // Chosen colour, rendered colour and name move together.
    const int v = colourway::current();
    // Copies are needed because writing in place would overwrite rows still to be read. With p =
    // {2, 0, 1}, row 0 receives the old row 2, row 1 the old row 0 and row 2 the old row 1.
    RGBColor chosen[kMaxColors], rendered[kMaxColors];
    PStr255 names[kMaxColors];
    for (int i = 0; i < n; ++i) {
        chosen[i] = s.variantColors.at(v, p[i]);
        rendered[i] = s.renderedColors.at(v, p[i]);
        names[i] = s.variantes[v].colorNames[p[i]];
    }
    for (int i = 0; i < n; ++i) {
        s.variantColors.at(v, i) = chosen[i];
        s.renderedColors.at(v, i) = rendered[i];
        s.variantes[v].colorNames[i] = names[i];
    }
}

// Draws a swatch for each row independently, so one swatch can land on several rows. The early
// return on an empty list also keeps the modulo below from dividing by zero.
void PinxoraControler::randomFromSwatch() {
    if (!gMyData) return;
    PinxoraStateRecord& s = state();
    const int count = swatchRows();
    if (count == 0) return;
    seedDice(diceSeed);
    const int v = colourway::current();
    for (int i = 0; i < std::clamp<int>(s.colorTableCount, 0, kMaxColors); ++i) {
        const SwatchRecord& sw = s.swatchTable[std::rand() % count];
        RGBColor c;
        c.red = colourway::swatchValue(sw.red);
        c.green = colourway::swatchValue(sw.green);
        c.blue = colourway::swatchValue(sw.blue);
        s.variantColors.at(v, i) = c;
        s.renderedColors.at(v, i) = c;
        colourway::storeName(s.variantes[v].colorNames[i], colourway::slotText(sw.name));
    }
}

// Acts only for source kinds 2 and 4; for others the command leaves everything as it was.
void PinxoraControler::cleanFoundList() {
    if (!gMyData) return;
    PinxoraStateRecord& s = state();
    if (s.sourceKind != 2 && s.sourceKind != 4) return;
    s.colorCount = 0;
    s.colorTableCount = 0;
    setNcolorsdesired(0);
    if (colorsWanted) colorsWanted->setIntValue(0);
    if (colorCountStepper) colorCountStepper->refreshFromBinding();
    restoreUI();
    // Runs over the full tables, not colorRows(), which is already 0 at this point and would clear
    // nothing.
    for (int v = 0; v < kVariantCount; ++v)
        for (int i = 0; i < kMaxColors; ++i) {
            RGBColor& c = s.variantColors.at(v, i);
            c.red = c.green = c.blue = 65535;
            // A zero length byte is what makes a Pascal string empty; the rest of the old text may
            // stay behind it.
            s.variantes[v].colorNames[i].bytes[0] = 0;
            s.variantes[v].colorNames[i].bytes[1] = 0;
        }
    setColorNames();
    s.colorsEditedFlag = 1;
    enableDisableOutput(false);
    s.displayMode = 0;
    redraw();
    if (segmentedControl) segmentedControl->setSelectedSegment(0);
    displayModeChanged(segmentedControl);
}

void PinxoraControler::varianteName(tk::TextField* sender) {
    if (!gMyData || !sender) return;
    colourway::storeName(state().variantes[colourway::current()].name, colourway::fromField(sender->stringValue()));
}

// ---- colour notes

void PinxoraControler::showPopover() {
    // Opens the note of the active colour beside its row, and does nothing while the popover, its
    // field or the palette is absent.
    if (!gMyData || !popInfoField || !myPopover() || !foundcolors) return;
    const int a = state().activeColor;
    if (a < 0 || a >= kMaxColors) return;
    tk::Popover& popover = *myPopover();
    // Must come before noteColor_ and the field change: going from colour 2 to colour 5 with the
    // popover open, the text still belongs to colour 2.
    if (popover.isShown()) keepNote();
    // Closed by a click elsewhere, the popover keeps what was written too.
    if (!popover.onClose) popover.onClose = [this] { keepNote(); };
    noteColor_ = static_cast<int16_t>(a);
    popInfoField->setStringValue(colourway::toField(colourway::slotText(gMyData->colorNote(a))));
    const tk::Rect f = foundcolors->frame();
    // The palette's coordinates run downwards from the top, so row a starts at a times the row
    // pitch.
    popover.showRelativeTo(tk::Rect{0, kColorRowPitch * a, f.size.width, kColorRowPitch}, *foundcolors, tk::RectEdge::MinX);
}

// Stores the field's text under the colour the popover was opened for, which need not be the
// active one any more. Setting noteColor_ to -1 marks the note as stored, so a repeated call
// writes nothing.
void PinxoraControler::keepNote() {
    if (!gMyData || !popInfoField || noteColor_ < 0 || noteColor_ >= kMaxColors) return;
    colourway::storeName(gMyData->colorNote(noteColor_), colourway::fromField(popInfoField->stringValue()));
    noteColor_ = -1;
}

// The note is stored before closing; should the close run onClose as well, its keepNote finds -1
// and returns.
void PinxoraControler::closePopOver(tk::Control*) {
    keepNote();
    if (myPopover()) myPopover()->close();
}

// ---- the commands' bar

void PinxoraControler::addColourwayCommands(tk::View* bar) {
    // The actions capture this, so the controls must not fire once the controller is gone.
    // Positions are fixed with gaps of 4: the name field ends at 110 and the next button starts at
    // 114, so widening one control means moving those after it.
    if (!bar) return;
    varianteNameField = bar->add<tk::TextField>(tk::Rect{0, 6, 110, 24});
    varianteNameField->setOutlet("varianteNameField");
    varianteNameField->setPlaceholder("Colourway name");
    varianteNameField->setToolTip("The name of this colourway");
    varianteNameField->setAction("varianteName:", [this](tk::Control&) { varianteName(varianteNameField); });

    auto* nearest = bar->add<tk::Button>(tk::Rect{114, 4, 108, 28}, "Nearest swatch");
    nearest->setOutlet("nearestSwatchButton");
    nearest->setToolTip("Each colour becomes the nearest swatch of the list; with Option, the found colours");
    nearest->setAction("getColorsFromOriginalOrSwatch:", [this](tk::Control&) { getColorsFromOriginalOrSwatch(); });

    auto* dice = bar->add<tk::Button>(tk::Rect{226, 4, 68, 28}, "Shuffle");
    dice->setOutlet("diceButton");
    dice->setToolTip("Shuffles the colours of this colourway; with Option, random swatches");
    dice->setAction("rollTheDice:", [this](tk::Control&) { rollTheDice(); });

    auto* clear = bar->add<tk::Button>(tk::Rect{298, 4, 72, 28}, "Clear all");
    clear->setOutlet("clearColoursButton");
    clear->setToolTip("Clears the colours of every colourway");
    clear->setAction("cleanFoundList:", [this](tk::Control&) { cleanFoundList(); });
}
