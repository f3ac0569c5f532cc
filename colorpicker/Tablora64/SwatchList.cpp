// A swatch list of the picker: drawing, clicks, the colour drag out, drops in, and the
// edits of its rows (delete, insert, overwrite, sort, write as a swatch file).
#include "SwatchList.h"
#include "TabloraControler.h"

#include <common/ColorChipDrag.h>
#include <common/SwatchEntry.h>
#include <common/SwatchFile.h>
#include <toolkit/Alerts.h>
#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>
#include <toolkit/Printing.h>
#include <toolkit/Text.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Keeps the low 16 bits of a wider field, so 65535 and -1 both read as 65535.
uint16_t low16(int64_t v) { return static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF); }

// A colour component as a stored 0..65535 value (truncated, as the lists always stored it).
int64_t stored(double component) { return static_cast<int64_t>(std::clamp(component, 0.0, 1.0) * 65535.0); }

}  // namespace

// The cut comes after the conversion, because the capacity counts Mac Roman bytes and an accented
// letter can take more bytes in UTF-8. Cutting first could split a character.
void setSwatchName(common::Str255& slot, const std::string& utf8) {
    std::string mac = tk::utf8ToMacRoman(utf8);
    if (mac.size() > common::Str255::capacity) mac.resize(common::Str255::capacity);
    slot.setRaw(mac);
}

std::string swatchNameText(const common::Str255& slot) { return tk::macRomanToUtf8(slot.raw()); }

CSwatchList::CSwatchList(const tk::Rect& frame) : tk::View(frame) {
    registerForDraggedTypes({tk::kColorPasteboardType});
}

CSwatchList::~CSwatchList() = default;

// The rows and their count should be set before this call, since the scroll height is worked out
// from the count.
void CSwatchList::initFromControler() {
    lostAndFound.reserve(25);
    if (gTabloraControler) gTabloraControler->setFirstColor(this, selectcolor);
    setScrollSize();
}

// Loops over the rows trust this count as their bound, so it is held between 0 and the capacity of
// the block's array.
void CSwatchList::setNumberOfColors(int16_t n) {
    nfcocolors = static_cast<int16_t>(std::clamp<int>(n, 0, kTabloraListCapacity));
}

// Leaves one spare row under the last, so 10 rows give 11 * 22 = 242 points. The view is never
// lower than the clip view around it, so clicks and drops in the empty space below a short list
// still land on it.
void CSwatchList::setScrollSize() {
    const tk::Rect f = frame();
    double enclosing = superview() ? superview()->frame().height() : 0;
    setFrameSize({f.size.width, std::max((nfcocolors + 1) * kRowPitch, enclosing)});
    if (auto* clip = superview())
        if (auto* scroll = dynamic_cast<tk::ScrollView*>(clip->superview())) scroll->reflectScrolledClipView();
}

// In double precision, as the drawing system's components are: v / 65535 then comes back as
// v when scaled by 65535 again, for every v, however often a colour is copied.
void CSwatchList::objRGBToCGColor(const RGBColor& colour, double out[4]) {
    out[0] = colour.red / 65535.0;
    out[1] = colour.green / 65535.0;
    out[2] = colour.blue / 65535.0;
    out[3] = 1.0;
}

// Checks against the capacity and not the count, so a row past the count still reads whatever the
// block holds there. Without a list, or outside the array, the result is black.
RGBColor CSwatchList::rowColor(int row) const {
    RGBColor c{};
    if (!mySwatch || row < 0 || row >= kTabloraListCapacity) return c;
    const FCOStruct& r = mySwatch[row];
    c.red = low16(r.SRed);
    c.green = low16(r.SGreen);
    c.blue = low16(r.SBlue);
    return c;
}

tk::Color CSwatchList::rowTkColor(int row) const {
    double f[4];
    objRGBToCGColor(rowColor(row), f);
    return tk::Color::rgb(f[0], f[1], f[2], f[3]);
}

std::string CSwatchList::rowName(int row) const {
    if (!mySwatch || row < 0 || row >= kTabloraListCapacity) return {};
    return swatchNameText(mySwatch[row].Namen);
}

// Rows start 5 points down: y = 49 gives (49 - 5) / 22 = 2, the third row. The cast truncates
// toward zero, so the strip just above the first chip, down from y = -17, also counts as row 0.
// The test is written as a negation so that a NaN gives -1 too.
int CSwatchList::rowAt(tk::Point p) const {
    const double at = (p.y - 5) / kRowPitch;
    if (!(at > -1) || at >= nfcocolors) return -1;
    return static_cast<int>(at);
}

// The range is half open and one row wider on both sides than the arithmetic asks, so frames drawn
// across a row's edge are repainted. A part from y = 110 to 220 gives 3 and 11, thus rows 3 to 10.
// Both ends are clamped to the count, so an empty list gives an empty range.
std::pair<int, int> CSwatchList::rowsUnder(const tk::Rect& dirty) const {
    const int first = std::clamp(int(std::floor((dirty.minY() - 5) / kRowPitch)) - 1, 0, int(nfcocolors));
    const int last = std::clamp(int(std::ceil((dirty.maxY() - 4) / kRowPitch)) + 1, 0, int(nfcocolors));
    return {first, last};
}

// ---- drawing

void CSwatchList::draw(tk::Context& ctx, const tk::Rect& dirty) {
    if (nfcocolors <= 0 || !mySwatch) return;
    // The printer gets pages of cells instead of the scrolling rows, so none of the row geometry
    // below applies to it.
    if (!ctx.isDrawingToScreen()) {
        PrintRect(ctx, dirty);
        return;
    }
    const tk::Rect b = bounds();
    ctx.setLineWidth(1);
    ctx.setStrokeColor(tk::Color::black());
    ctx.strokeRect(b);

    const tk::Font font = tk::Font::named("ArialMT", 12);
    const double nameWidth = b.width() - 32;
    const auto [first, last] = rowsUnder(dirty);
    for (int i = first; i < last; ++i) {
        const tk::Rect chip{b.x() + 5, kRowPitch * i + 5, kChipWidth, kChipHeight};
        ctx.setFillColor(rowTkColor(i));
        ctx.fillRect(chip);
        ctx.setStrokeColor(tk::Color::black());
        ctx.strokeRect(chip);
        tk::TextLine(rowName(i), font, tk::Color::black())
            .truncated(nameWidth - 37, tk::Truncation::Tail)
            .draw(ctx, {chip.x() + 37, chip.y() + 13});
        // The selection frame lies one point outside the chip and is drawn after it, so the chip's
        // black outline does not cover it.
        if (i == selectcolor) {
            ctx.setStrokeColor(tk::Color::rgb(0, 0, 1, 1));
            ctx.strokeRect(tk::Rect{b.x() + 4, kRowPitch * i + 4, b.width() - 5, 18});
        }
    }
}

std::string CSwatchList::displayedText() const {
    const int row = validSelection();
    return row >= 0 ? rowName(row) : std::string();
}

// ---- mouse

void CSwatchList::mouseDown(const tk::Event& e) {
    // A new press allows one new drag; mouseDragged sets the flag so that further movement does
    // not start another.
    dragStarted_ = false;
    const int row = rowAt(e.locationIn(*this));
    // A click below the last row selects nothing, so no command acts on a stale row.
    selectcolor = static_cast<int16_t>(row);
    if (row >= 0 && gTabloraControler) gTabloraControler->setFirstColor(this, static_cast<int16_t>(row));
    setNeedsDisplay();
}

void CSwatchList::rightMouseDown(const tk::Event& e) {
    // The row under the pointer is what the menu's commands act on; below the last row
    // they act on nothing.
    selectcolor = static_cast<int16_t>(rowAt(e.locationIn(*this)));
    tk::View::rightMouseDown(e);
}

void CSwatchList::mouseDragged(const tk::Event& e) {
    // The press has already selected the row under the pointer, or -1 below the last row, so a
    // drag from empty space ends here.
    const int row = validSelection();
    if (row < 0 || dragStarted_) return;
    dragStarted_ = true;
    BufferColor = rowColor(row);
    dragColorChip(*this, rowTkColor(row), e, {16, 16}, rowName(row));
}

// ---- drops

tk::DragOperation CSwatchList::draggingEntered(const tk::DraggingInfo& info) {
    if (info.draggingPasteboard().hasType(tk::kColorPasteboardType) &&
        info.draggingSourceOperationMask() != tk::DragOperationNone)
        return tk::DragOperationCopy;
    return tk::DragOperationNone;
}

bool CSwatchList::performDragOperation(const tk::DraggingInfo& info) {
    TabloraControler* c = gTabloraControler;
    // The undo step is taken before any row changes, because it has to hold the list as it was
    // before the drop.
    if (c) c->setUndoablePosition("!Swatch Color deleted!");
    const tk::Pasteboard& pb = info.draggingPasteboard();
    const std::optional<tk::Color> colour = pb.readColor();
    if (!colour || !mySwatch) return true;
    // The position is limited to the capacity while still a double, so a far-off point cannot
    // overflow the conversion to int. A point above the rows becomes row 0.
    const double at = (info.locationInView().y - 5) / kRowPitch;
    int target = at > 0 ? static_cast<int>(std::min<double>(at, kTabloraListCapacity)) : 0;

    // A drop from this same list moves the row and leaves the count alone. The row is copied out
    // first, since the shift writes over it: moving row 1 to row 3 slides rows 2 and 3 up to 1 and
    // 2, then puts the copy at 3.
    if (info.draggingSource() == this) {
        const int from = validSelection();
        if (from < 0) return true;
        // The last row is the furthest target, as the list does not grow in a move.
        target = std::min(target, nfcocolors - 1);
        const FCOStruct held = mySwatch[from];
        if (from < target)
            std::memmove(&mySwatch[from], &mySwatch[from + 1], sizeof(FCOStruct) * size_t(target - from));
        else if (target < from)
            std::memmove(&mySwatch[target + 1], &mySwatch[target], sizeof(FCOStruct) * size_t(from - target));
        mySwatch[target] = held;
        setNeedsDisplay();
        return true;
    }

    float distance = 0;
    // An empty list has no nearest row, so the search is skipped and -1 lets the drop go on.
    const int16_t nearest = nfcocolors > 0 ? getNearColor(*colour, &distance) : int16_t(-1);
    if (nearest >= 0 && distance <= 10) {
        if (c) c->showAlert({"Thist color exists !", rowName(nearest), {"ok"}});
        return true;
    }
    if (nfcocolors >= kTabloraListCapacity) {
        if (c)
            if (auto limit = common::swatchLimitAlert(nfcocolors + 1u))
                c->showAlert({limit->message, limit->informative, {limit->button}});
        return true;
    }
    // Limited to the count, so that for a drop below the rows this is the very row addFcoColor
    // appends and the name lands in it.
    const int row = std::min<int>(target, nfcocolors);
    addFcoColor(*colour, static_cast<int16_t>(row));
    std::string name;
    // The name comes from the pasteboard's text if there is some, next from the controller's
    // lookup of the colour, and last from the fixed default.
    if (auto text = pb.stringForType(); text && !text->empty()) name = *text;
    else if (!(c && c->isFirstColorId(*colour, 0, &name))) name = "New Color";
    setSwatchName(mySwatch[row].Namen, name);
    setScrollSize();
    setNeedsDisplay();
    if (c && this == c->swatch1) c->getNearFco();
    return true;
}

// ---- edits

bool CSwatchList::addFcoColor(const tk::Color& colour, int16_t row) {
    if (!mySwatch || nfcocolors >= kTabloraListCapacity) return false;
    // The count was found below the capacity above, so shifting the tail down by one stays inside
    // the array.
    if (row >= 0 && row < nfcocolors)
        std::memmove(&mySwatch[row + 1], &mySwatch[row], sizeof(FCOStruct) * size_t(nfcocolors - row));
    else
        row = nfcocolors;
    ++nfcocolors;
    // Only the colour is written here. The name slot still holds what was there before, after an
    // insert the name of the row that moved down, so the caller has to set it.
    FCOStruct& r = mySwatch[row];
    r.SRed = stored(colour.red);
    r.SGreen = stored(colour.green);
    r.SBlue = stored(colour.blue);
    return true;
}

void CSwatchList::deleteEntry() {
    const int row = validSelection();
    if (row < 0 || !mySwatch) return;
    if (gTabloraControler) gTabloraControler->setUndoablePosition("!Swatch Color deleted!");
    // Deleting row 3 of 5 moves one row up; deleting the last moves zero bytes. The selection
    // keeps its number and so falls on the row that followed, or counts as none through
    // validSelection when the last row went.
    std::memmove(&mySwatch[row], &mySwatch[row + 1], sizeof(FCOStruct) * size_t(nfcocolors - row - 1));
    --nfcocolors;
    setScrollSize();
    setNeedsDisplay();
}

// Overwrites the selected row in place. It records no undo step itself, and without a valid
// selection it does nothing.
void CSwatchList::setColor(const tk::Color& colour, const std::string& name) {
    const int row = validSelection();
    if (row < 0 || !mySwatch) return;
    FCOStruct& r = mySwatch[row];
    r.SRed = stored(colour.red);
    r.SGreen = stored(colour.green);
    r.SBlue = stored(colour.blue);
    setSwatchName(r.Namen, name);
    setNeedsDisplay();
}

// Sorts copies and writes them back, so the rows change only when the key is "nom" or "color".
// Names compare byte by byte, which puts "Zinc" before "amber"; colours compare by hue alone.
void CSwatchList::sortSwatchList(const std::string& key) {
    if (!mySwatch || nfcocolors <= 1) return;
    std::vector<swatchEntry> entries(static_cast<size_t>(nfcocolors));
    for (int i = 0; i < nfcocolors; ++i) {
        entries[i].position = i;
        entries[i].nom = rowName(i);
        entries[i].color = static_cast<float>(rowTkColor(i).hue());
        entries[i].swatch = mySwatch[i];
    }
    // Equal keys keep their order, so sorting twice changes nothing.
    if (key == "nom")
        std::stable_sort(entries.begin(), entries.end(), [](const swatchEntry& a, const swatchEntry& b) { return a.nom < b.nom; });
    else if (key == "color")
        std::stable_sort(entries.begin(), entries.end(),
                         [](const swatchEntry& a, const swatchEntry& b) { return a.color < b.color; });
    else
        return;
    for (int i = 0; i < nfcocolors; ++i) mySwatch[i] = entries[i].swatch;
    setNeedsDisplay();
}

// Appends to the buffer and keeps what the caller already put there. Components go out in their
// full 16 bits.
void CSwatchList::saveSwatches(std::vector<uint8_t>& data) const {
    std::vector<common::SwatchRGB> rows;
    rows.reserve(static_cast<size_t>(nfcocolors));
    for (int i = 0; i < nfcocolors; ++i) {
        const RGBColor c = rowColor(i);
        rows.push_back({rowName(i), c.red, c.green, c.blue});
    }
    const std::vector<uint8_t> bytes = common::writeSwatchFile(rows);
    data.insert(data.end(), bytes.begin(), bytes.end());
}
