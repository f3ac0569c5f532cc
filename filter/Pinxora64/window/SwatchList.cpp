// The swatch list of the main window: rows of chips and names, the click that selects a
// swatch and the drag of its colour.
#include "window/SwatchList.h"
#include <common/ColorChipDrag.h>

#include <toolkit/Application.h>
#include <toolkit/Color.h>
#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>
#include <toolkit/Pasteboard.h>
#include <toolkit/Text.h>
#include <toolkit/Timer.h>

#include <algorithm>
#include <cmath>

namespace {

tk::Color toColor(const RGBColor& c) {
    float f[4];
    SwatchList::objRGBToCGColor(c, f);
    return tk::Color::rgb(f[0], f[1], f[2], f[3]);
}

}  // namespace

// ---- the view

SwatchList::SwatchList(const tk::Rect& frame) : tk::View(frame) { setScrollSizeSoon(); }

void SwatchList::setScrollSizeSoon() {
    std::weak_ptr<bool> alive = alive_;
    tk::Timer::scheduled(0, [this, alive](tk::Timer&) {
        if (auto a = alive.lock(); a && *a) setScrollSize();
    });
}

SwatchList::~SwatchList() { *alive_ = false; }

int SwatchList::rowCount() {
    if (!gMyData) return 0;
    return std::clamp<int>(gMyData->state.swatchCount, 0, kMaxSwatches);
}

RGBColor SwatchList::rowColor(int row) {
    RGBColor c{};
    if (!gMyData || row < 0 || row >= kMaxSwatches) return c;
    const SwatchRecord& r = gMyData->state.swatchTable[row];
    // The fields are 32 bits wide; the colour is their low 16 bits.
    c.red = static_cast<uint16_t>(static_cast<uint32_t>(int32_t(r.red)) & 0xFFFF);
    c.green = static_cast<uint16_t>(static_cast<uint32_t>(int32_t(r.green)) & 0xFFFF);
    c.blue = static_cast<uint16_t>(static_cast<uint32_t>(int32_t(r.blue)) & 0xFFFF);
    return c;
}

std::string SwatchList::rowName(int row) {
    if (!gMyData || row < 0 || row >= kMaxSwatches) return {};
    return tk::macRomanToUtf8(gMyData->state.swatchTable[row].name.raw());
}

void SwatchList::setScrollSize() {
    const tk::Rect f = frame();
    setFrameSize({f.size.width, rowCount() * kRowPitch});
    if (auto* clip = superview())
        if (auto* scroll = dynamic_cast<tk::ScrollView*>(clip->superview())) scroll->reflectScrolledClipView();
}

int SwatchList::setScrollPos(float fraction) const {
    const double shown = superview() ? std::trunc(superview()->bounds().height() / kRowPitch) : 0;
    return static_cast<int>(std::trunc(double(fraction) * (rowCount() - shown)));
}

void SwatchList::viewDidEndLiveResize() {
    setScrollSize();
    setNeedsDisplay();
}

void SwatchList::objRGBToCGColor(const RGBColor& colour, float out[4]) {
    out[0] = drawnComponent(colour.red);
    out[1] = drawnComponent(colour.green);
    out[2] = drawnComponent(colour.blue);
    out[3] = 1.0f;
}

void SwatchList::draw(tk::Context& ctx, const tk::Rect& dirty) {
    const int count = rowCount();
    // The list is as high as its rows. A record restored by undo or read from a state file
    // may hold another count than the one the list was last sized for; the size follows
    // once this drawing is over.
    if (std::abs(frame().size.height - count * kRowPitch) > 0.5) setScrollSizeSoon();
    if (count <= 0) return;

    const tk::Rect b = bounds();
    ctx.setLineWidth(1);
    ctx.setColor(tk::Color::black());
    ctx.strokeRect(b);

    const tk::Font font = tk::Font::named("ArialMT", kNameFontSize);
    // The names start at x 42 and end a few points inside the list's visible right edge, which
    // is the scroll view's clip edge when that is narrower: not under the scroll bar.
    const double right = superview() ? std::min(b.width(), superview()->frame().size.width) : b.width();
    const double nameWidth = std::max(0.0, right - nameBaseline(0).x - kNameRightMargin);
    const int selected = gMyData->state.selectedSwatch;
    // Rows outside the part to redraw would be clipped away: only those under it are laid out.
    const int first = std::clamp(int(std::floor(dirty.minY() / kRowPitch)) - 1, 0, count);
    const int last = std::clamp(int(std::ceil(dirty.maxY() / kRowPitch)) + 1, 0, count);
    for (int i = first; i < last; ++i) {
        const tk::Rect chip = chipRect(i);
        ctx.setFillColor(toColor(rowColor(i)));
        ctx.fillRect(chip);
        ctx.setStrokeColor(tk::Color::black());
        ctx.strokeRect(chip);

        tk::TextLine line(rowName(i), font, tk::Color::black());
        line.truncated(nameWidth, tk::Truncation::Middle).draw(ctx, nameBaseline(i));

        if (i == selected) {
            ctx.setStrokeColor(tk::Color::rgb(0, 0, 1));
            ctx.strokeRect(selectionRect(i));
        }
    }
}

void SwatchList::mouseDown(const tk::Event& e) {
    dragStarted_ = false;
    if (!gMyData) return;
    const tk::Point p = e.locationIn(*this);
    // Truncated towards zero: a click in the top 5 points is row 0.
    const double at = (p.y - 5) / kRowPitch;
    // A click below the last swatch selects nothing: the selection names dropped colours
    // and gives the dragged colour, so it never points past the list.
    if (!(at > -1) || at >= rowCount()) return;
    const int row = static_cast<int>(at);
    gMyData->state.selectedSwatch = static_cast<int16_t>(row);
    setNeedsDisplay();
}

void SwatchList::mouseDragged(const tk::Event& e) {
    if (!gMyData || dragStarted_) return;
    const int row = gMyData->state.selectedSwatch;
    if (row < 0 || row >= rowCount()) return;
    dragStarted_ = true;
    const RGBColor c = rowColor(row);
    const tk::Color colour = tk::Color::rgb(c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, 1);
    dragColorChip(*this, colour, e, {16, 16});
}

std::string SwatchList::displayedText() const {
    if (!gMyData) return {};
    const int row = gMyData->state.selectedSwatch;
    return row >= 0 && row < rowCount() ? rowName(row) : std::string();
}

