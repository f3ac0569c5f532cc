// The all-variants window and its table.
#include "sheets/AllVariantes.h"

#include "PinxoraControler.h"
#include "window/VarianteView.h"

#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Graphics.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cstring>
#include <utility>

// Set at the end of a successful init() and cleared by the destructor, so it is null until a
// window has been built.
allVariantesControler* gallVariantesControler = nullptr;

namespace {

// Does not test gMyData itself: the methods here check it before they come this way.
PinxoraStateRecord& state() { return gMyData->state; }
// Held to 0..kMaxColors, so that loops over the rows can index the colour tables without a test of
// their own, whatever count the record carries.
int colorRows() { return std::clamp<int>(state().colorCount, 0, kMaxColors); }

// A colour name moves as its length byte, its characters and the zero ending them, never
// beyond its slot.
void moveName(PStr255& to, const PStr255& from) {
    // A name of 5 characters moves 7 bytes. memmove is used because a cell may be dropped on
    // itself, and then both references are the same slot.
    const std::size_t n = std::min<std::size_t>(std::size_t(from.bytes[0]) + 2, sizeof from.bytes);
    std::memmove(to.bytes, from.bytes, n);
}

}  // namespace

// ---- controller

allVariantesControler::allVariantesControler() = default;

allVariantesControler::~allVariantesControler() {
    // Cleared only if it still points here, since a controller initialised later may have taken
    // the place.
    if (gallVariantesControler == this) gallVariantesControler = nullptr;
}

// Builds the window at a fixed size, then fits it to the number of colours. False means that there
// is no record or that the layout failed; showAllVariantWindow then answers Abort if no window was
// made.
bool allVariantesControler::init() {
    if (!gMyData) return false;
    tk::loadApplication();
    const bool built = tk::loadLayout("allVariantes", [this] {
        auto window = std::make_shared<tk::Window>("allVariantes", tk::Rect{60, 80, 1200, 400},
                                                   tk::TitledWindow | tk::ClosableWindow | tk::ResizableWindow);
        window->setTitle("All colourways");
        tk::View* content = window->contentView();
        content->setFlipped(true);
        // The window is 22 points a colour row and 55 more: the table takes all but the last
        // 24 (its rows need 22 a colour and 32 more), the OK button stands below it. On a
        // screen lower than that the table scrolls in its place, its width the window's.
        tableScroll_ = content->add<tk::ScrollView>(tk::Rect{0, 0, 1200, 400 - 24});
        tableScroll_->setAutoresizingMask(tk::WidthSizable | tk::HeightSizable);
        auto* table = tableScroll_->setDocumentView(std::make_unique<allVariantesView>(tk::Rect{0, 0, 1200, 400 - 24}));
        tableScroll_->setDocumentFollowsWidth(true);
        table->setOutlet("allVariantesView");
        auto* ok = content->add<tk::Button>(tk::Rect{1200 - 90, 400 - 23, 80, 21}, "OK");
        ok->setOutlet("okButton");
        // The button and the close box both capture this, so the controller has to live for as
        // long as the window can call them.
        ok->setAction("okPressed:", [this](tk::Control&) { okPressed(); });
        ok->setDefaultButton(true);
        ok->setAutoresizingMask(tk::MinXMargin | tk::MinYMargin);
        // The close box ends the modal run first and then lets the window close; OK stops the run
        // by itself and does not come through here.
        window->shouldClose = [this] {
            windowWillClose();
            return true;
        };
        window_ = window;
        allVarWindow = window.get();
        return true;
    }, "failed to load allVariantes");
    if (!built || !allVarWindow) return false;
    gallVariantesControler = this;
    tk::Rect f = allVarWindow->frame();
    const int tableCount = std::clamp<int>(state().colorTableCount, 0, kMaxColors);
    // By the sizes given above, 10 colours make 275 points. For a frame at y 80 that is 400 high,
    // y then becomes 205 and the top edge stays at 480.
    const double height = varigeo::allVariantsWindowHeight(tableCount);
    f.origin.y += f.size.height - height;  // the top edge stays where the window was placed
    f.size.height = height;
    allVarWindow->setFrame(f);
    if (tk::View* table = tableScroll_ ? tableScroll_->documentView() : nullptr)
        table->setFrameSize({table->frame().width(), height - 24});
    // The OK row and three colour rows at the least.
    allVarWindow->setContentMinSize({600, std::min(height, double(varigeo::allVariantsWindowHeight(3)))});
    return true;
}

// Aborts the modal run unless OK has already stopped it, so that one run is not ended twice.
void allVariantesControler::windowWillClose() {
    if (!stopped_) tk::abortModal();
}

void allVariantesControler::okPressed() {
    stopped_ = true;
    tk::stopModalWithCode(1);
}

// Blocks until the window is dismissed. The result is 1 after OK and the toolkit's own code after
// the close box.
int16_t allVariantesControler::showAllVariantWindow() {
    if (!allVarWindow) return int16_t(tk::ModalResponseAbort);
    allVarWindow->makeKeyAndOrderFront();
    // Reset before every run; left over from an earlier OK, it would keep the close box from
    // ending this one.
    stopped_ = false;
    const int code = tk::runModalForWindow(*allVarWindow);
    allVarWindow->orderOut();
    return int16_t(code);
}

// ---- table

allVariantesView::allVariantesView(const tk::Rect& frame) : tk::View(frame) {
    // Every column is opened again when the table is built. The flags are set one at a time, so
    // the width that nameFieldRect works from can still change during this loop; layOutFields
    // corrects the frames at the next draw.
    for (int i = 0; i < kVariantCount; ++i) {
        if (gMyData) state().variantOpenFlags[i] = 1;
        auto* f = add<tk::TextField>(nameFieldRect(i));
        f->setOutlet("varName" + std::to_string(i));
        f->setTruncation(tk::Truncation::Middle);
        f->setEditable(true);
        f->setSelectable(true);
        f->setFontSize(8);  // the system label font at 8 points
        // Names decode as MacRoman, as every text of the record does.
        if (gMyData) f->setStringValue(colourway::toField(colourway::slotText(state().variantes[i].name)));
        varNameField[i] = f;
    }
    registerForDraggedTypes({tk::kColorPasteboardType});
}

int16_t allVariantesView::getNvisibles() const {
    if (!gMyData) return 0;
    int16_t n = 0;
    for (uint8_t f : state().variantOpenFlags) n += f != 0;
    return n;
}

float allVariantesView::columnWidth() const { return varigeo::tableColumnWidth(bounds().size.width, getNvisibles()); }

varigeo::TableHit allVariantesView::hit(tk::Point p) const { return varigeo::tableHit(columnWidth(), p.x, p.y); }

// Columns are w + 2 apart and rows 22. With w = 70, column 3 and row 2 give x = 2 + 3 * 72 = 218,
// y = 27 + 44 = 71 and a cell of 66 by 16.
tk::Rect allVariantesView::cellRect(int i, int j) const {
    const float w = columnWidth();
    return {double(2 + float(i) * (w + 2)), 27.0 + 22 * j, double(w - 4), 16};
}

tk::Rect allVariantesView::nameFieldRect(int i) const {
    const float w = columnWidth();
    return {double(float(i) * (w + 2)), 2, double(w), 22};
}

// Called from draw, because the column width follows the view's width and the number of open
// columns. A field that already stands right is left alone.
void allVariantesView::layOutFields() {
    for (int i = 0; i < kVariantCount; ++i)
        if (varNameField[i] && varNameField[i]->frame() != nameFieldRect(i)) varNameField[i]->setFrame(nameFieldRect(i));
}

void allVariantesView::draw(tk::Context& ctx, const tk::Rect&) {
    if (!gMyData) return;
    layOutFields();
    const int n = colorRows();
    if (n <= 0) return;
    const tk::Rect b = bounds();
    const float w = columnWidth();
    ctx.setLineWidth(1);
    for (int i = 0; i < kVariantCount; ++i) {
        if (!state().variantOpenFlags[i]) continue;
        if (i == colourway::current()) {
            ctx.setStrokeColor(tk::Color::rgb(0, 0, 1, 1));
            ctx.strokeRect({double(2 + float(i) * (w + 2)), b.origin.y, double(w - 4), b.size.height});
        }
        for (int j = 0; j < n; ++j) {
            const RGBColor& c = state().variantColors.at(i, j);
            const tk::Rect cell = cellRect(i, j);
            // The record's components have 16 bits and the toolkit's run from 0 to 1, so 65535
            // becomes 1.
            ctx.setFillColor(tk::Color::rgb(c.red / 65535.0f, c.green / 65535.0f, c.blue / 65535.0f, 1));
            ctx.fillRect(cell);
            ctx.setStrokeColor(tk::Color::black());
            ctx.strokeRect(cell);
        }
    }
}

// Remembers the pressed cell as the source of a drag that may follow; copyColor, swapColor and the
// drop read it from here.
void allVariantesView::mouseDown(const tk::Event& e) {
    const varigeo::TableHit h = hit(e.location);
    startVar = int16_t(h.column);
    // Clamped before the narrowing: a row of 65536 would otherwise turn into row 0, which is a
    // real cell.
    colorHit = int16_t(std::clamp(h.row, -1, 32767));
}

void allVariantesView::mouseDragged(const tk::Event& e) {
    if (!gMyData) return;
    // performDragOperation goes by these flags, so Shift and Option count as they stood at the
    // last drag event seen here.
    modifiers = e.modifierFlags;
    const tk::Point p = e.location;
    // A drag that starts outside the cells carries nothing.
    const varigeo::TableHit h = hit(p);
    if (!varigeo::isTableCell(h, colorRows()) ||
        !varigeo::isTableCell({startVar, colorHit}, colorRows()))
        return;
    const RGBColor& c = state().variantColors.at(h.column, h.row);
    const tk::Color color = tk::Color::rgb(c.red / 65535.0f, c.green / 65535.0f, c.blue / 65535.0f, 1);
    tk::BitmapContext image(32, 16);
    image.setFillColor(color);
    image.fillRect({0, 0, 32, 16});
    image.setStrokeColor(tk::Color::black());
    image.setLineWidth(1);
    image.strokeRect({0.5, 0.5, 31, 15});
    tk::Pasteboard& board = tk::Pasteboard::general();
    board.declareTypes({tk::kColorPasteboardType});
    board.writeColor(color);
    // The offsets of 16 and 8 are half the size of the 32 by 16 image, which centres it on the
    // pointer.
    tk::dragImage(*this, image.makeImage(), {p.x - 16, p.y + 8}, p, {0, 0}, board, true);
}

// Offers a copy for a colour from elsewhere too; prepareForDragOperation then turns away drags
// that did not start in this view, as the drop needs startVar and colorHit.
tk::DragOperation allVariantesView::draggingEntered(const tk::DraggingInfo& info) {
    if (info.draggingPasteboard().hasType(tk::kColorPasteboardType) && info.draggingSourceOperationMask() != 0)
        return tk::DragOperationCopy;
    return tk::DragOperationNone;
}

bool allVariantesView::prepareForDragOperation(const tk::DraggingInfo& info) { return info.draggingSource() == this; }

// Copies row k of the pressed column, startVar, to row c of column d. The colour, the rendered
// colour and the name go together, so that the three stay in step. Indexes out of range change
// nothing.
void allVariantesView::copyColor(int16_t d, int16_t c, int16_t k) {
    const int s = startVar;
    if (!gMyData || s < 0 || s >= kVariantCount || d < 0 || d >= kVariantCount || c < 0 || c >= kMaxColors ||
        k < 0 || k >= kMaxColors)
        return;
    PinxoraStateRecord& r = state();
    r.variantColors.at(d, c) = r.variantColors.at(s, k);
    r.renderedColors.at(d, c) = r.renderedColors.at(s, k);
    moveName(r.variantes[d].colorNames[c], r.variantes[s].colorNames[k]);
}

void allVariantesView::swapColor(int16_t d, int16_t c, int16_t k) {
    const int s = startVar;
    if (!gMyData || s < 0 || s >= kVariantCount || d < 0 || d >= kVariantCount || c < 0 || c >= kMaxColors ||
        k < 0 || k >= kMaxColors)
        return;
    PinxoraStateRecord& r = state();
    std::swap(r.variantColors.at(d, c), r.variantColors.at(s, k));
    std::swap(r.renderedColors.at(d, c), r.renderedColors.at(s, k));
    PStr255& a = r.variantes[d].colorNames[c];
    PStr255& b = r.variantes[s].colorNames[k];
    if (&a == &b) return;
    // A copy of the whole name, because the next line overwrites a before b has received it.
    const PStr255 kept = a;
    moveName(a, b);
    moveName(b, kept);
}

// Takes the colours from the record by the remembered cell; the pasteboard is only asked for its
// type. From column 2, row 4 to column 5, row 1, a plain drop copies that one cell, while Option
// copies rows 0 to n - 1 of column 2 to the same rows of column 5.
bool allVariantesView::performDragOperation(const tk::DraggingInfo& info) {
    if (!gMyData) return true;
    const int n = colorRows();
    const varigeo::TableHit dest = hit(info.locationInView());
    // Source and destination must both be cells: column 16 and row -1 name no colour.
    if (!varigeo::isTableCell(dest, n) || !varigeo::isTableCell({startVar, colorHit}, n) ||
        !info.draggingPasteboard().hasType(tk::kColorPasteboardType))
        return true;
    const bool option = (modifiers & tk::OptionKey) != 0, shift = (modifiers & tk::ShiftKey) != 0;
    const int16_t d = int16_t(dest.column), r = int16_t(dest.row);
    if (!option) {
        if (shift) swapColor(d, r, colorHit);
        else copyColor(d, r, colorHit);
    } else {
        for (int16_t c = 0; c < n; ++c) {
            if (shift) swapColor(d, c, c);
            else copyColor(d, c, c);
        }
    }
    changed();
    return true;
}

void allVariantesView::rightMouseDown(const tk::Event& e) {
    if (!gMyData) return;
    const varigeo::TableHit h = hit(e.location);
    // Only the column is tested; the row plays no part in choosing the current colourway.
    if (h.column < 0 || h.column >= kVariantCount) return;
    state().currentVariant = int16_t(h.column);
    changed();
}

void allVariantesView::changed() {
    setNeedsDisplay();
    // Without a main window controller only the table is redrawn.
    if (!gPinxoraControler) return;
    gPinxoraControler->colorizeAlphaLayerPict();
    gPinxoraControler->restoreUI();
    gPinxoraControler->setColorNames();
}
