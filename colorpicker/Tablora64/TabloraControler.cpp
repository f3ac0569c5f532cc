// The controller's life, the two colours with their fields, the nearest swatch of list 1,
// and OK and Cancel.
#include "TabloraControler.h"
#include "SwatchList.h"

#include <common/ProtocolControler.h>
#include <pisupport/Support.h>
#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Events.h>
#include <toolkit/Foundation.h>
#include <toolkit/Menu.h>
#include <toolkit/Timer.h>
#include <toolkit/UndoManager.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cmath>
#include <string>

// The way in for the views, wells and lists, which hold no controller of their own. The
// constructor and init set it, the destructor clears it, and users test it for null.
TabloraControler* gTabloraControler = nullptr;

namespace {

// Null both without gData and without a record in it; the callers then skip the host or use a
// default.
PickerRecord* pickerRecord() { return gData ? gData->record.get() : nullptr; }

// A component shown or handed on as a whole number of 0..scale. Colours rebuilt from hue,
// saturation and brightness come back a hair below their value; that must not cost a unit.
int componentOf(double v, double scale) {
    const double x = std::clamp(v, 0.0, 1.0) * scale;
    // Plain truncation would turn 13106.99999999 into 13106; the small addition carries it to
    // 13107. It is far larger than the rounding error of a double in this range, yet far too small
    // to lift a real fraction such as 13106.5.
    return static_cast<int>(std::trunc(x + 1e-7));
}

// The 16-bit value a component goes back to the host as, and the 8-bit value the fields
// show: the nearest one to that 16-bit value, so the colour shown is the colour returned
// (a swatch stored a hair below 244 × 257 shows 244, not 243).
int sixteenBit(double v) { return componentOf(v, 65535.0); }
// Adding half the divisor makes the division round to nearest. For 62707, one below 244 × 257, the
// sum is 16023052, and divided by 65535 that gives 244. The largest product, 65535 × 255, still
// fits a 32-bit int.
int eightBit(double v) { return (sixteenBit(v) * 255 + 32767) / 65535; }

// A field shows a new number only when it differs: a field being typed in keeps its text
// and its insertion point when the colour it fed comes back the same.
void setText(tk::TextField* f, long v) {
    if (!f) return;
    const std::string s = std::to_string(v);
    if (f->stringValue() != s) f->setStringValue(s);
}

// A field's number held to lo..hi (the field shows it so once editing ends).
double heldField(tk::TextField* f, double lo, double hi) {
    if (!f) return lo;
    const double v = f->doubleValue();
    // Text that yields NaN or infinity counts as the low end, as does a missing field. The test is
    // needed because clamp passes NaN through unchanged.
    return std::isfinite(v) ? std::clamp(v, lo, hi) : lo;
}

}  // namespace

void myWell::concludeDragOperation(const tk::DraggingInfo& info) {
    // The base class goes first so that the well has taken the dropped colour:
    // setFirstAndSecondFromDrop reads the colours back from the wells.
    tk::ColorWell::concludeDragOperation(info);
    if (gTabloraControler) gTabloraControler->setFirstAndSecondFromDrop(info.draggingSource(), this);
}

TabloraControler::TabloraControler() { gTabloraControler = this; }

TabloraControler::~TabloraControler() {
    // A pending search holds a bare this, so it must not fire after the controller is gone.
    for (auto& t : queryStartTimer)
        if (t) t->invalidate();
    // The panel hangs on the window: it goes first.
    protocol_.reset();
    if (window_) window_->orderOut();
    // Another controller may have taken the pointer over since; only this one's own entry is
    // cleared.
    if (gTabloraControler == this) gTabloraControler = nullptr;
}

// Any number other than 1 means list 2.
FCOStruct* TabloraControler::listRows(int list) const {
    if (!gData) return nullptr;
    return list == 1 ? gData->list1 : gData->list2;
}

std::string TabloraControler::localized(const std::string& key) const {
    return tk::Bundle(kTabloraBundleId).localizedString(key, "");
}

// Converts in place: c goes in as the source colour and comes back as the result. A
// colorConverter, when set, answers instead of the host's colour services. The callers here pass
// components on a 0..255 scale, apart from an HSB hue.
int16_t TabloraControler::convertColor(int16_t source, int16_t result, int16_t c[4]) {
    if (colorConverter) return colorConverter(source, result, c);
    PickerRecord* r = pickerRecord();
    return HostCSConvertColor(r ? r->colorServices : nullptr, source, result, c);
}

// Answers 0 when there is no record, no property suite or an error from the host, so 0 has to be
// read as "not known".
int64_t TabloraControler::hostVersionProperty() const {
    PickerRecord* r = pickerRecord();
    if (!r || !r->propertyProcs || !r->propertyProcs->getPropertyProc) return 0;
    intptr_t version = 0;
    if (r->propertyProcs->getPropertyProc(kHostSignature, propVersion, 0, &version, nullptr) != noErr) return 0;
    return version;
}

int TabloraControler::showAlert(const AlertRequest& request) {
    // When runAlert is set it answers instead, and no modal alert appears.
    if (runAlert) return runAlert(request);
    tk::Alert alert;
    alert.setMessageText(request.message);
    alert.setInformativeText(request.informative);
    for (const std::string& b : request.buttons) alert.addButton(b);
    if (request.buttons.empty()) alert.addButton("ok");
    return alert.runModal();
}

// ---- lifecycle

void TabloraControler::zeroInit() {
    firstColor = tk::Color::rgb(0.9, 0.3, 0.1, 1.0);
    secondColor = tk::Color::rgb(0.1, 0.7, 0.3, 1.0);
    alpha1 = 55.0f;
    if (gData) {
        gData->name1.bytes[0] = 0;
        gData->name2.bytes[0] = 0;
    }
}

void TabloraControler::init() {
    gTabloraControler = this;
    loadWindow();  // a window that cannot be built is logged; the pick goes on without it
    // The defaults come before the preferences: run the other way round, zeroInit would wipe the
    // list names and colours that had been loaded.
    zeroInit();
    setChartsPrinting(false);
    // Holding Option while the picker opens skips the stored preferences and leaves the defaults
    // in place.
    if (!(tk::currentModifierFlags() & tk::OptionKey)) loadPrefs();

    // The incoming colour, in the record's 16-bit ranges: the high byte of each component,
    // except an HSB hue, which the record carries as 0..359 already.
    if (PickerRecord* r = pickerRecord()) {
        const PickParms& p = r->pickParms;
        int16_t c[4];
        // Dividing by 256 keeps the high byte: 62708 gives 244 and 65535 gives 255.
        for (int i = 0; i < 4; ++i) c[i] = static_cast<int16_t>(p.colorComponents[i] / 256);
        if (p.sourceSpace == plugIncolorServicesHSBSpace) c[0] = static_cast<int16_t>(std::min<int>(p.colorComponents[0], 359));
        if (p.sourceSpace != plugIncolorServicesRGBSpace) convertColor(p.sourceSpace, plugIncolorServicesRGBSpace, c);
        // The converter's results are held to 0..255 before scaling, so the second colour stays
        // within 0..1.
        auto unit = [](int16_t v) { return std::clamp<int>(v, 0, 255) / 255.0; };
        secondColor = tk::Color::rgb(unit(c[0]), unit(c[1]), unit(c[2]), 1.0);
    }

    for (int list = 1; list <= 2; ++list) {
        CSwatchList* v = listView(list);
        if (!v) continue;
        // Each view gets its rows and count before initFromControler runs further down, so that
        // step finds the list in place.
        v->setSwatchList(listRows(list));
        v->setNumberOfColors(gData ? int16_t(list == 1 ? gData->count1 : gData->count2) : int16_t(0));
        v->registerForDraggedTypes({tk::kColorPasteboardType});
    }
    if (myToneView) myToneView->setHidden(true);
    // switchTone reads this state, so it is set first; the window then opens with the gradient
    // shown and the tone wheel and its controls hidden.
    if (toneOrDegrade) toneOrDegrade->setState(0);
    switchTone();
    for (int list = 1; list <= 2; ++list)
        if (CSwatchList* v = listView(list)) v->initFromControler();
    if (swatch1) swatch1->setMenu(swatchContextMenu);
    if (swatch2) swatch2->setMenu(swatchContextMenu2);
    // With list 1 empty the first colour stays as zeroInit left it.
    if (!swatch1 || swatch1->validSelection() < 0) {
        showInFields(firstColor, firstR, firstG, firstB, firstC, firstM, firstY, firstK);
        if (origFirstColor) origFirstColor->setColor(firstColor);
    }

    luminosity = static_cast<float>(secondColor.brightness());
    // Rebuilds the second colour at its own brightness and, through updateSecondColor, fills its
    // wells and fields, the nearest swatch and the OK button. The lists must be set up by now, as
    // the nearest swatch is looked for in list 1.
    setLuminosity(luminosity);
    redrawCircle();
    setHarmonyColors();
    disableUndo();
    disableRedo();
    for (int list = 1; list <= 2; ++list)
        if (CSwatchList* v = listView(list)) v->setNeedsDisplay();
    setOkButton();
    // The cursors of the bar and the wheel are placed after setLuminosity, once the second colour
    // has its final value.
    lumiFollowsSecondColor();
    wheelFollowsSecondColor();

    // Clears whatever the setup above may have registered, so Undo cannot lead back into a
    // half-prepared window.
    if (tabloraWindow) tabloraWindow->undoManager().removeAllActions();
    createProtocol();
}

// Returns 0 without a window, and OK and Cancel both stop the loop with 0 as well. The outcome is
// therefore not in this code but in the record, which OK fills and Cancel leaves alone.
int TabloraControler::showWindow() {
    if (!tabloraWindow) return 0;
    tabloraWindow->makeKeyAndOrderFront();
    // Set just around the modal loop: okPressed and cancelPressed stop a loop only while this is
    // true.
    running_ = true;
    const int code = tk::runModalForWindow(*tabloraWindow);
    running_ = false;
    if (protocol_) protocol_->forceHideProtocolWindow();
    tabloraWindow->orderOut();
    return code;
}

// ---- fields

void TabloraControler::showCMYK(const tk::Color& colour, tk::TextField* c, tk::TextField* m, tk::TextField* y,
                                tk::TextField* k) {
    int16_t v[4] = {int16_t(eightBit(colour.red)), int16_t(eightBit(colour.green)), int16_t(eightBit(colour.blue)), 0};
    convertColor(plugIncolorServicesRGBSpace, plugIncolorServicesCMYKSpace, v);
    tk::TextField* f[4] = {c, m, y, k};
    // The converter's CMYK runs backwards, with 255 for no ink: 255 shows 0, 0 shows 100, and 128
    // shows 127 × 100 / 255 = 49 percent.
    for (int i = 0; i < 4; ++i) setText(f[i], (255 - std::clamp<int>(v[i], 0, 255)) * 100 / 255);
}

void TabloraControler::showInFields(const tk::Color& colour, tk::TextField* r, tk::TextField* g, tk::TextField* b,
                                    tk::TextField* c, tk::TextField* m, tk::TextField* y, tk::TextField* k) {
    setText(r, eightBit(colour.red));
    setText(g, eightBit(colour.green));
    setText(b, eightBit(colour.blue));
    showCMYK(colour, c, m, y, k);
}

tk::Color TabloraControler::colourFromCMYKFields(tk::TextField* c, tk::TextField* m, tk::TextField* y,
                                                 tk::TextField* k, bool integer, tk::TextField* r,
                                                 tk::TextField* g, tk::TextField* b) {
    tk::TextField* f[4] = {c, m, y, k};
    int16_t v[4];
    for (int i = 0; i < 4; ++i) {
        const double p = heldField(f[i], 0, 100);
        // The inverse of showCMYK. The integer form drops the field's fraction first, so the two
        // can differ by a unit: 33.5 percent gives 67 × 255 / 100 = 170 there, but 66.5 × 2.55 =
        // 169 in the other.
        v[i] = integer ? static_cast<int16_t>((100 - static_cast<int>(p)) * 255 / 100)
                       : static_cast<int16_t>((100.0 - p) * 255.0 / 100.0);
    }
    convertColor(plugIncolorServicesCMYKSpace, plugIncolorServicesRGBSpace, v);
    for (int i = 0; i < 3; ++i) v[i] = static_cast<int16_t>(std::clamp<int>(v[i], 0, 255));
    // Only the RGB fields are written here; the CMYK fields the numbers came from are left as
    // typed.
    setText(r, v[0]);
    setText(g, v[1]);
    setText(b, v[2]);
    return tk::Color::rgb(v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, 1.0);
}

// The RGB fields are read but not rewritten, so typing is not disturbed. A typed 300 counts as 255
// in the colour even while the field still says 300.
void TabloraControler::rgb1Changed() {
    firstColor = tk::Color::rgb(heldField(firstR, 0, 255) / 255.0, heldField(firstG, 0, 255) / 255.0,
                                heldField(firstB, 0, 255) / 255.0, 1.0);
    showCMYK(firstColor, firstC, firstM, firstY, firstK);
    if (origFirstColor) origFirstColor->setColor(firstColor);
    setOkButton();
}

void TabloraControler::secondColorTyped() {
    if (origSecondColor) origSecondColor->setColor(secondColor);
    getNearFco();
    // This rebuilds secondColor from hue, saturation and brightness and refreshes its wells and
    // fields, so the cursors of the bar and the wheel are set after it, from the rebuilt colour.
    setLuminosity(static_cast<float>(secondColor.brightness()));
    lumiFollowsSecondColor();
    wheelFollowsSecondColor();
    setOkButton();
}

void TabloraControler::rgb2Changed() {
    secondColor = tk::Color::rgb(heldField(secondR, 0, 255) / 255.0, heldField(secondG, 0, 255) / 255.0,
                                 heldField(secondB, 0, 255) / 255.0, 1.0);
    showCMYK(secondColor, secondC, secondM, secondY, secondK);
    secondColorTyped();
}

void TabloraControler::cmyk1Changed() {
    firstColor = colourFromCMYKFields(firstC, firstM, firstY, firstK, false, firstR, firstG, firstB);
    if (origFirstColor) origFirstColor->setColor(firstColor);
    setOkButton();
}

void TabloraControler::cmyk2Changed() {
    secondColor = colourFromCMYKFields(secondC, secondM, secondY, secondK, true, secondR, secondG, secondB);
    secondColorTyped();
}

// ---- colours

void TabloraControler::setFirstColor(CSwatchList* view, int16_t row) {
    // Only a row of list 1 can become the first colour this way. Calls for list 2 or for a row
    // outside the list change nothing, which lets callers pass a selection unchecked.
    if (!view || view != swatch1 || row < 0 || row >= view->getNumberOfColors()) return;
    firstColor = view->rowTkColor(row);
    if (origFirstColor) origFirstColor->setColor(firstColor);
    if (colorName) colorName->setStringValue(view->rowName(row));
    showInFields(firstColor, firstR, firstG, firstB, firstC, firstM, firstY, firstK);
    setOkButton();
}

// The entry for the views, through their owner. Alpha is forced to 1, so a see-through colour
// never becomes the second colour here. The wells and fields are updated before the tone views are
// asked to repaint.
void TabloraControler::changeSecondColor(const tk::Color& colour) {
    secondColor = colour;
    secondColor.alpha = 1.0;
    updateSecondColor();
    redrawToneViews();
}

// The first well of each harmony shows the second colour itself, so those four change together
// with the main one. The harmony's other wells are filled through setoppositeColor.
void TabloraControler::updateSecondColor() {
    for (tk::ColorWell* w : {static_cast<tk::ColorWell*>(origComplement), origHarmony, origTrichrome, origQuadrichrome,
                             static_cast<tk::ColorWell*>(origSecondColor)})
        if (w) w->setColor(secondColor);
    showInFields(secondColor, secondR, secondG, secondB, secondC, secondM, secondY, secondK);
    getNearFco();
    setOkButton();
}

void TabloraControler::setLuminosity(float value) {
    // Values outside 0..1 are held to the ends: 1.3 becomes 1. Hue and saturation are carried over
    // and only the brightness is replaced. The cursors are not moved here; callers that need it do
    // so afterwards.
    luminosity = std::clamp(value, 0.0f, 1.0f);
    secondColor = tk::Color::hsb(secondColor.hue(), secondColor.saturation(), luminosity, 1.0);
    secondColor.alpha = 1.0;
    updateSecondColor();
}

void TabloraControler::setFirstAndSecondFromDrop(tk::View* source, tk::View* target) {
    // Both colours are read back whichever well took the drop, so the fields match both wells
    // afterwards.
    if (origFirstColor) firstColor = origFirstColor->color();
    if (origSecondColor) secondColor = origSecondColor->color();
    firstColor.alpha = secondColor.alpha = 1.0;
    showInFields(firstColor, firstR, firstG, firstB, firstC, firstM, firstY, firstK);
    showInFields(secondColor, secondR, secondG, secondB, secondC, secondM, secondY, secondK);
    if (target && target == origFirstColor && source && (source == swatch1 || source == swatch2)) {
        // The cast holds because source has just been compared with the two list views. The
        // dragged row is taken to be the list's selected one.
        auto* list = static_cast<CSwatchList*>(source);
        const int row = list->validSelection();
        if (colorName && row >= 0) colorName->setStringValue(list->rowName(row));
    }
    // The nearest swatch, the bar and the wheel depend on the second colour alone, so a drop on
    // the first well needs none of this.
    if (target && target == origSecondColor) {
        getNearFco();
        setLuminosity(static_cast<float>(secondColor.brightness()));
        lumiFollowsSecondColor();
        wheelFollowsSecondColor();
    }
    setOkButton();
}

bool TabloraControler::isFirstColorId(const tk::Color& colour, int16_t, std::string* name) const {
    // An exact comparison: a colour that differs by the smallest rounding does not match, and name
    // is then left untouched.
    if (colour.red != firstColor.red || colour.green != firstColor.green || colour.blue != firstColor.blue) return false;
    if (name) *name = colorName ? colorName->stringValue() : std::string();
    return true;
}

void TabloraControler::setoppositeColor(const tk::Color& colour, int16_t index) {
    switch (index) {
    case 1:
        // The complement is also the opposite corner of the four-colour harmony, so index 1 fills
        // a well in both groups. An index outside 1..7 is ignored.
        if (complementColor) complementColor->setColor(colour);
        if (quadri2Color) quadri2Color->setColor(colour);
        break;
    case 2: if (equi1Color) equi1Color->setColor(colour); break;
    case 3: if (equi2Color) equi2Color->setColor(colour); break;
    case 4: if (triHarmoni1Color) triHarmoni1Color->setColor(colour); break;
    case 5: if (triHarmoni2Color) triHarmoni2Color->setColor(colour); break;
    case 6: if (quadri1Color) quadri1Color->setColor(colour); break;
    case 7: if (quadri3Color) quadri3Color->setColor(colour); break;
    default: break;
    }
}

bool TabloraControler::absoluteTone() const { return absOrRel && absOrRel->state() == 1; }

float TabloraControler::getToneShadeValue() const { return toneSlider ? toneSlider->floatValue() : 0.0f; }

void TabloraControler::getNearFco() {
    tk::TextField* fields[] = {nearR, nearG, nearB, nearC, nearM, nearY, nearK, nearName};
    if (!swatch1 || swatch1->getNumberOfColors() <= 0) {
        // No list, no nearest swatch: nothing of an emptied list's old rows is shown.
        for (tk::TextField* f : fields)
            if (f) f->setStringValue("");
        if (nearColor) nearColor->setColor(tk::Color::white());
        if (baterieSwatch) baterieSwatch->setDoubleValue(0);
        return;
    }
    float d = 0;
    // The row is valid because the list is known not to be empty. d is the distance in 16-bit
    // units.
    const int16_t row = swatch1->getNearColor(secondColor, &d);
    const tk::Color c = swatch1->rowTkColor(row);
    if (nearColor) nearColor->setColor(c);
    showInFields(c, nearR, nearG, nearB, nearC, nearM, nearY, nearK);
    if (nearName) nearName->setStringValue(swatch1->rowName(row));
    // 1.732 is about the square root of 3, so d / 1.732 / 65535 is the distance as a share of the
    // colour cube's diagonal. An exact match gives 10, a quarter of the diagonal (d near 28377)
    // gives 0, and anything farther goes negative.
    const double g = static_cast<float>((d / -1.732) / 65535.0 * 4.0 + 1.0) * 10.0;
    if (baterieSwatch) baterieSwatch->setDoubleValue(g);
}

// ---- OK and Cancel

void TabloraControler::setOkButton() {
    if (!okButton) return;
    const bool second = gData && gData->whichColor != 0;
    okButton->setTitle(second ? "Use 2nd color" : "Use 1st color");
    okButton->setBezelColor(second ? secondColor : firstColor);
}

void TabloraControler::okPressed() {
    if (!gData) return;
    // Option with OK swaps which colour will be used and returns before the record is touched, so
    // the window stays open with the new title and tint.
    if (tk::currentModifierFlags() & tk::OptionKey) {
        gData->whichColor = gData->whichColor == 0 ? 1 : 0;
        setOkButton();
        return;
    }
    const tk::Color& c = gData->whichColor == 1 ? secondColor : firstColor;
    if (PickerRecord* r = pickerRecord()) {
        // The components are RGB now, and only now.
        r->pickParms.resultSpace = plugIncolorServicesRGBSpace;
        r->pickParms.colorComponents[0] = static_cast<uint16_t>(sixteenBit(c.red));
        r->pickParms.colorComponents[1] = static_cast<uint16_t>(sixteenBit(c.green));
        r->pickParms.colorComponents[2] = static_cast<uint16_t>(sixteenBit(c.blue));
    }
    // The host's record has no room for a name: the swatch the colour is, told beside it.
    for (const CSwatchList* list : {swatch1, swatch2}) {
        if (!list || list->getNumberOfColors() <= 0) continue;
        float d = 1;
        const int16_t row = list->getNearColor(c, &d);
        // Under one 16-bit unit the swatch counts as this very colour, which allows for the tiny
        // drift of a colour rebuilt from hue and brightness. List 1 is asked first, and the first
        // match ends the search, so at most one name is told.
        if (d < 1) {
            tk::tellOutcome("swatch", list->rowName(row));
            break;
        }
    }
    savePrefs();
    // Without a modal loop there is nothing to stop, yet the record and the preferences have been
    // written all the same.
    if (running_) tk::stopModalWithCode(0);
}

void TabloraControler::cancelPressed() {
    // Preferences are kept on Cancel too; it is the host's record that stays unwritten.
    savePrefs();
    if (tabloraWindow) tabloraWindow->orderOut();
    if (running_) tk::stopModalWithCode(0);
}
