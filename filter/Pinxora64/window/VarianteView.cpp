// The current colourway's colour column of the main window.
#include "window/VarianteView.h"

#include "PinxoraControler.h"

#include <common/ProtocolControler.h>
#include <pisupport/Support.h>
#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The column made last. initWithFrame sets it and the destructor clears it; the name fields reach
// their column through it, so each use checks for null.
varianteView* gVarianteView = nullptr;

// ---- names and slots

namespace colourway {

// Holds the record's variant to the table, so a value out of range cannot index past it: -1 gives
// 0, and anything too large gives the last variant.
int current() {
    if (!gMyData) return 0;
    return std::clamp<int>(gMyData->state.currentVariant, 0, kVariantCount - 1);
}

// The row test used before indexing by row. The count is capped at kMaxColors, and a zero or
// negative count makes every row fail.
bool isColorRow(int i) {
    if (!gMyData) return false;
    return i >= 0 && i < std::min<int>(gMyData->state.colorCount, kMaxColors);
}

// Writes a length byte, the text and a closing zero, so the slot must have 256 bytes. A text of
// 300 bytes is cut to 254, which puts the zero at index 255, the last one. Text and slot must not
// overlap because of memcpy.
void storeName(unsigned char* slot, std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 254);
    slot[0] = static_cast<unsigned char>(n);
    std::memcpy(slot + 1, text.data(), n);
    slot[n + 1] = 0;
}

std::string slotText(const unsigned char* slot) {
    const std::size_t n = slot[0];  // at most 255: the slot holds them
    const auto* chars = reinterpret_cast<const char*>(slot + 1);
    // The text ends at the length byte or at the first zero, whichever comes first, so a slot
    // whose length byte is larger than its text gives no stray characters.
    const void* zero = std::memchr(chars, 0, n);
    return std::string(chars, zero ? static_cast<const char*>(zero) - chars : n);
}

// Characters that Mac Roman lacks become '?'. Typed text goes through here before it is compared
// with swatch names, because the record's names are in Mac Roman.
std::string fromField(const std::string& utf8) { return tk::utf8ToMacRoman(utf8, '?'); }

std::string toField(std::string_view macRoman) { return tk::macRomanToUtf8(macRoman); }

std::string freeColorName(const char* format, int r, int g, int b) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, format, r, g, b);
    // The label is converted to the record's encoding; the numbers are plain ASCII and need no
    // conversion. With "  %d/%d/%d" and 255, 128, 0 the label is followed by "  255/128/0". The
    // format must take exactly three ints.
    return fromField(tk::Bundle(kPinxoraBundleId).localizedString("Free Color:", "")) + numbers;
}

// Swatch fields are wider than a colour component, so values are clamped: -5 gives 0 and 70000
// gives 65535.
uint16_t swatchValue(int32_t v) { return static_cast<uint16_t>(std::clamp<int32_t>(v, 0, 65535)); }

}  // namespace colourway

namespace {

// These three return references into the record for the current variant, so assigning to them
// edits it. They check neither gMyData nor the row: callers do that first. chosenColor holds the
// colour as picked, renderedColor what mixedColor makes of it.
RGBColor& chosenColor(int row) { return gMyData->state.variantColors.at(colourway::current(), row); }
RGBColor& renderedColor(int row) { return gMyData->state.renderedColors.at(colourway::current(), row); }
PStr255& colorName(int row) { return gMyData->state.variantes[colourway::current()].colorNames[row]; }

const tk::Color kNameRed = tk::Color::rgb(1, 0, 0);

}  // namespace

// ---- the name fields

colorNameTextField::colorNameTextField(const tk::Rect& frame, int16_t index) : tk::TextField(frame), index_(index) {}

void colorNameTextField::textDidChange() {
    // While typing, only the text colour changes; the name and colour are stored when editing
    // ends.
    if (gVarianteView) gVarianteView->setFromText();
    tk::TextField::textDidChange();
}

void colorNameTextField::textDidEndEditing() {
    // The text taken is this field's, even when a click elsewhere has moved the active row
    // before the field let the focus go.
    if (gMyData && colourway::isColorRow(index_)) gMyData->state.activeColor = index_;
    if (gVarianteView) gVarianteView->endFromText();
    tk::TextField::textDidEndEditing();
}

void colorNameTextField::textDidBeginEditing() { tk::TextField::textDidBeginEditing(); }

bool colorNameTextField::becomeFirstResponder() {
    if (gMyData && gVarianteView) {
        // Finds the field's row by comparing pointers among the rows in use, and makes it the
        // active one. A hidden field matches none and leaves the active row alone. Focus is
        // accepted either way.
        for (int i = 0; i < std::min<int>(gMyData->state.colorCount, kMaxColors); ++i)
            if (gVarianteView->getColorNameField(static_cast<int16_t>(i)) == this) {
                gMyData->state.activeColor = static_cast<int16_t>(i);
                if (gPinxoraControler) gPinxoraControler->restoreUI();
                break;
            }
    }
    return true;
}

// ---- the column

varianteView::varianteView(const tk::Rect& frame) : tk::View(frame) { initWithFrame(frame); }

varianteView::~varianteView() {
    // A newer column may have taken the pointer over already; only the view it still names may
    // clear it.
    if (gVarianteView == this) gVarianteView = nullptr;
}

colorNameTextField* varianteView::getColorNameField(int16_t index) const {
    if (index < 0 || index >= kFieldCount) return nullptr;
    return colorNameField[index];
}

void varianteView::makeFields() {
    const double h = bounds().size.width / 2;
    for (int i = 0; i < kFieldCount; ++i) {
        // The frame is provisional: layOutFields gives each field in use its proper place. The
        // index passed here is the row that textDidEndEditing stores to.
        auto field = std::make_unique<colorNameTextField>(tk::Rect{h / 2 + 2, 24.0 * i, h, 22}, static_cast<int16_t>(i));
        field->setTruncation(tk::Truncation::Middle);
        field->setEditable(true);
        field->setSelectable(true);
        field->setFontSize(8);
        field->setOutlet("colorName" + std::to_string(i));
        if (gMyData) field->setStringValue(colourway::toField(colourway::slotText(colorName(i))));
        // addSubview takes ownership of the field; the array keeps plain pointers that stay valid
        // only while the subviews do.
        colorNameField[i] = addSubview(std::move(field));
    }
}

void varianteView::initWithFrame(const tk::Rect& frame) {
    setFrame(frame);
    // The fields are made once, so a second call only sets the frame, registers the drag type and
    // lays out again.
    if (!colorNameField[0]) makeFields();
    registerForDraggedTypes({tk::kColorPasteboardType});
    gVarianteView = this;
    layOutFields();
}

void varianteView::objRGBToCGColor(const RGBColor& c, float out[4]) {
    out[0] = drawnComponent(c.red);
    out[1] = drawnComponent(c.green);
    out[2] = drawnComponent(c.blue);
    out[3] = 1.0f;
}

tk::Rect varianteView::chipRect(int i) const {
    // The width less a margin of 5 on each side is cut in quarters: one for the chip, three for
    // the field. At a width of 210 the quarter is 50, so the chip runs from 5 to 55 and the field
    // from 55 to 205. fieldRect must use the same sum.
    const double q = (bounds().size.width - 10) / 4;
    return {5, kColorRowsTop + kColorRowPitch * i, q, 16};
}

tk::Rect varianteView::fieldRect(int i) const {
    const double q = (bounds().size.width - 10) / 4;
    return {5 + q, kColorRowsTop + kColorRowPitch * i, 3 * q, 16};
}

// Visibility, frames and the key-view loop follow the colour count. Done here rather than
// while drawing: moving and hiding the fields from inside a draw would redraw the column.
void varianteView::layOutFields() {
    const int n = gMyData ? std::clamp<int>(gMyData->state.colorCount, 0, kMaxColors) : 0;
    for (int i = 0; i < kFieldCount; ++i) {
        colorNameTextField* f = colorNameField[i];
        if (!f) continue;
        // Values are set only when they differ, so a layout that changes nothing does not touch
        // the fields.
        if (f->isHidden() != (i >= n)) f->setHidden(i >= n);
        if (i < n) {
            const tk::Rect r = fieldRect(i);
            if (f->frame() != r) f->setFrame(r);
            // The modulo closes the Tab loop over the fields in use: with three colours, row 2
            // leads back to row 0. With one colour the field points to itself. n is at least 1
            // here, since i < n.
            colorNameTextField* next = colorNameField[(i + 1) % n];
            if (f->nextKeyView() != next) f->setNextKeyView(next);
        }
    }
}

void varianteView::setColorNames() {
    if (!gMyData) return;
    // Hidden fields are filled as well, so their text is right when the colour count grows.
    // Setting black also drops any red mark left by an unknown name.
    for (int i = 0; i < kFieldCount; ++i) {
        colorNameTextField* f = colorNameField[i];
        if (!f) continue;
        f->setStringValue(colourway::toField(colourway::slotText(colorName(i))));
        f->setTextColor(tk::Color::black());
    }
    layOutFields();
    setNeedsDisplay();
}

void varianteView::setActiveText() {
    if (!gMyData) return;
    const int a = gMyData->state.activeColor;
    colorNameTextField* f = colourway::isColorRow(a) ? getColorNameField(static_cast<int16_t>(a)) : nullptr;
    if (!f || !window()) return;
    // The focus change runs the field's becomeFirstResponder, which sets the active row and
    // refreshes the views.
    window()->makeFirstResponder(f);
}

void varianteView::draw(tk::Context& ctx, const tk::Rect&) {
    if (!gMyData) return;
    const int n = std::clamp<int>(gMyData->state.colorCount, 0, kMaxColors);
    if (n == 0) return;
    const tk::Rect b = bounds();
    ctx.setStrokeColor(tk::Color::black());
    ctx.setLineWidth(1);
    ctx.strokeRect({b.origin.x + 0.5, b.origin.y + 0.5, b.size.width - 1, b.size.height - 1});
    for (int i = 0; i < n; ++i) {
        // The chip's colour goes through a copy: pickedColor belongs to the pipette and the
        // colour well, which a redraw during a pick must not change.
        const RGBColor c = chosenColor(i);
        float rgba[4];
        objRGBToCGColor(c, rgba);
        const tk::Rect chip = chipRect(i);
        ctx.setFillColor(tk::Color::rgb(rgba[0], rgba[1], rgba[2], rgba[3]));
        ctx.fillRect(chip);
        ctx.strokeRect({chip.origin.x + 0.5, chip.origin.y + 0.5, chip.size.width - 1, chip.size.height - 1});
    }
}

// Returns 1 for a known swatch name, 0 for an unknown or empty one and -1 when there is no swatch
// list to judge by. The comparison is exact, including case. gMyData must have been checked by the
// caller.
int varianteView::matchState(std::string_view text) {
    const PinxoraStateRecord& s = gMyData->state;
    const int count = std::clamp<int>(s.swatchCount, 0, kMaxSwatches);
    if (count == 0) return -1;
    if (text.empty()) return 0;  // an empty name names no swatch
    for (int j = 0; j < count; ++j)
        if (colourway::slotText(s.swatchTable[j].name) == text) return 1;
    return 0;
}

void varianteView::setFromText() {
    if (!gMyData) return;
    PinxoraStateRecord& s = gMyData->state;
    tk::View* focus = window() ? window()->firstResponder() : nullptr;
    // The row with the focus becomes the active one before its text is judged; without a focused
    // field the record's active row stands.
    for (int i = 0; i < std::min<int>(s.colorCount, kMaxColors); ++i)
        if (focus && focus == colorNameField[i]) s.activeColor = static_cast<int16_t>(i);
    if (!colourway::isColorRow(s.activeColor)) return;
    colorNameTextField* f = colorNameField[s.activeColor];
    const int m = matchState(colourway::fromField(f->stringValue()));
    // With no swatch list (-1) the text keeps its colour, since a name cannot be called unknown
    // then.
    if (m >= 0) f->setTextColor(m ? tk::Color::black() : kNameRed);
}

// Looks the finished text up in the swatch list and, on the first match, copies that swatch's
// colour and name to the active row. If nothing matches, the text stays red and the record keeps
// its old name and colour. Where two swatches share a name, the earlier one is used.
void varianteView::endFromText() {
    if (!gMyData) return;
    PinxoraStateRecord& s = gMyData->state;
    const int row = s.activeColor;
    if (!colourway::isColorRow(row)) return;
    colorNameTextField* f = colorNameField[row];
    const std::string text = colourway::fromField(f->stringValue());
    const int count = std::clamp<int>(s.swatchCount, 0, kMaxSwatches);
    for (int j = 0; j < count; ++j) {
        const SwatchRecord& sw = s.swatchTable[j];
        const std::string name = colourway::slotText(sw.name);
        if (text.empty() || name != text) {
            // Red is set at each miss and turned back to black if a later swatch matches, so the
            // colour left at the end tells the result.
            f->setTextColor(kNameRed);
            continue;
        }
        f->setDrawsBackground(true);
        f->setBackgroundColor(tk::Color::white());
        f->setTextColor(tk::Color::black());
        const uint16_t r = colourway::swatchValue(sw.red), g = colourway::swatchValue(sw.green),
                       b = colourway::swatchValue(sw.blue);
        RGBColor& chosen = chosenColor(row);
        chosen.red = r;
        chosen.green = g;
        chosen.blue = b;
        if (gPinxoraControler) {
            // mixedColor takes 8-bit components, so the high byte of each is passed: 65535 >> 8 is
            // 255.
            renderedColor(row) = gPinxoraControler->mixedColor(row, r >> 8, g >> 8, b >> 8);
            // Only the result shows colourway colours; other display modes keep their picture.
            if (s.displayMode == 1) gPinxoraControler->colorizeAlphaLayerPict();
            gPinxoraControler->restoreUI();
        }
        colourway::storeName(colorName(row), name);
        f->setNeedsDisplay();
        setNeedsDisplay();
        return;
    }
}

void varianteView::mouseDown(const tk::Event& e) {
    if (!gMyData) return;
    PinxoraStateRecord& s = gMyData->state;
    const tk::Point p = e.location;
    const int row = colorRowAt(p.y);
    // Below the last colour (or above the first) there is no row to act on.
    if (p.y < 0 || !colourway::isColorRow(row)) return;
    s.activeColor = static_cast<int16_t>(row);
    // A single click only makes the row active. The picker needs a double click in the leftmost 35
    // points, over the chip's side of the row.
    if (e.clickCount < 2 || p.x >= 35) return;

    const RGBColor c = chosenColor(row);
    int16_t pick[4] = {static_cast<int16_t>(c.red >> 8), static_cast<int16_t>(c.green >> 8),
                       static_cast<int16_t>(c.blue >> 8), 0};
    // When the picker returns anything but noErr, nothing of the colour or name has been written
    // yet; only the active row has changed.
    if (HostCSPickColor(pick, nullptr) != noErr) return;
    const int r = std::clamp<int>(pick[0], 0, 255), g = std::clamp<int>(pick[1], 0, 255),
              b = std::clamp<int>(pick[2], 0, 255);
    const std::string name = colourway::freeColorName("  %d/%d/%d", r, g, b);
    colourway::storeName(colorName(row), name);
    // The field is filled from the slot just written, so it shows the name as it was stored, after
    // any cut or replaced character.
    if (colorNameField[row]) colorNameField[row]->setStringValue(colourway::toField(colourway::slotText(colorName(row))));
    RGBColor& chosen = chosenColor(row);
    // The picker works in 8 bits, so the low byte becomes zero: 255 is stored as 65280.
    chosen.red = static_cast<uint16_t>(r << 8);
    chosen.green = static_cast<uint16_t>(g << 8);
    chosen.blue = static_cast<uint16_t>(b << 8);
    if (gPinxoraControler) {
        renderedColor(row) = gPinxoraControler->mixedColor(row, static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                                           static_cast<uint8_t>(b));
        gPinxoraControler->redraw();
        gPinxoraControler->restoreUI();
    }
    setActiveText();
}

tk::DragOperation varianteView::draggingEntered(const tk::DraggingInfo& info) {
    // Only the type and the allowed operations are looked at here; performDragOperation judges the
    // position, so a drag beside the rows is refused at the drop.
    if (info.draggingPasteboard().hasType(tk::kColorPasteboardType) && info.draggingSourceOperationMask() != 0)
        return tk::DragOperationCopy;
    return tk::DragOperationNone;
}

bool varianteView::performDragOperation(const tk::DraggingInfo& info) {
    if (!gMyData) return false;
    PinxoraStateRecord& s = gMyData->state;
    const tk::Point p = info.locationInView();
    const int row = colorRowAt(p.y);
    const auto color = info.draggingPasteboard().readColor();
    // A drop beside the colour rows has no colour to set: refused, with no undo step.
    if (p.y < 0 || !colourway::isColorRow(row) || !color) return false;

    // The undo step comes after the checks and before the first write, so a refused drop adds none
    // and an accepted one can be taken back to the colour it replaced.
    if (gProtocolController)
        gProtocolController->setUndoablePosition("!Drag Variante!");
    // clamp lets a NaN through, and converting one to an integer is undefined, so values that are
    // not finite become 0 first.
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const double cr = unit(color->red), cg = unit(color->green), cb = unit(color->blue);
    RGBColor& chosen = chosenColor(row);
    chosen.red = static_cast<uint16_t>(cr * 65535);
    chosen.green = static_cast<uint16_t>(cg * 65535);
    chosen.blue = static_cast<uint16_t>(cb * 65535);
    // The record gets 16-bit values and mixedColor 8-bit ones, both cut down rather than rounded:
    // 0.5 gives 32767 and 127.
    const auto r = static_cast<uint8_t>(cr * 255), g = static_cast<uint8_t>(cg * 255), b = static_cast<uint8_t>(cb * 255);
    if (gPinxoraControler) {
        renderedColor(row) = gPinxoraControler->mixedColor(row, r, g, b);
        gPinxoraControler->redraw();
        gPinxoraControler->restoreUI();
    }
    // The selected swatch names the colour; without one, the name the colour came with, or
    // its values, as a picked colour is named.
    const int sel = s.selectedSwatch;
    const std::string dragged = info.draggingPasteboard().colorName();
    if (sel >= 0 && sel < std::clamp<int>(s.swatchCount, 0, kMaxSwatches))
        colourway::storeName(colorName(row), colourway::slotText(s.swatchTable[sel].name));
    else if (!dragged.empty())
        colourway::storeName(colorName(row), colourway::fromField(dragged));
    else
        colourway::storeName(colorName(row), colourway::freeColorName("  %d/%d/%d", r, g, b));
    setColorNames();
    return true;
}

// Moves the three values along the line through (4096, 4096, 4096), all by the same share t. For
// values under 4096 the smallest one lands on 0 and the others stay at or above it: 2048, 3072,
// 1024 give t = -1/3 and become 1365, 2730, 0.
void varianteView::getZeroKColor(int16_t c[3]) {
    float t = 0;
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        if (c[k] == 4096) continue;  // already on the target: no step is asked of it
        const float step = -float(c[k]) / (4096.0f - float(c[k]));
        // The largest step wins. For values under 4096 the steps are zero or negative, so this is
        // the shortest way back, and no value is pushed below zero.
        if (!any || step > t) t = step;
        any = true;
    }
    if (!any) return;
    // The clamp keeps the result within int16_t before the cast, since a value near 4096 makes its
    // divisor small and the step large.
    for (int k = 0; k < 3; ++k)
        c[k] = static_cast<int16_t>(std::clamp(float(c[k]) + t * (4096.0f - float(c[k])), -32768.0f, 32767.0f));
}

// ---- the controller's side

std::unique_ptr<tk::View> PinxoraControler::makeVarianteView(const tk::Rect& frame) {
    auto view = std::make_unique<varianteView>(frame);
    view->setOutlet("variView");
    // The caller gets ownership of the view; variView is a plain pointer and is valid only as long
    // as the caller keeps the view.
    variView = view.get();
    return view;
}

void PinxoraControler::setColorNames() {
    // variView is held as a plain view, so the cast finds the column's own method; a null or
    // different view is skipped. The variant's name field is filled even when there is no column.
    if (auto* column = dynamic_cast<varianteView*>(variView)) column->setColorNames();
    if (varianteNameField && gMyData)
        varianteNameField->setStringValue(
            colourway::toField(colourway::slotText(gMyData->state.variantes[colourway::current()].name)));
}

void PinxoraControler::setActiveText() {
    if (auto* column = dynamic_cast<varianteView*>(variView)) column->setActiveText();
}
