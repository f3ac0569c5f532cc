// The found-colours palette: rows, clicks, removal, the drag out and the drops. The plane
// operations behind the drops are in PinxoraMerge.cpp.
#include "window/FoundColors.h"
#include <common/ColorChipDrag.h>
#include "window/IndexedGIF.h"

#include "PinxoraControler.h"
#include "window/PinxoraView.h"

#include <common/ProtocolControler.h>
#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

FoundColors* gFoundColors = nullptr;

namespace {

// The thread the palette was made on: the window's, the only one that may draw it.
std::thread::id gPaletteThread;

int colorCount() { return gMyData ? std::clamp<int>(gMyData->state.colorCount, 0, kMaxColors) : 0; }

// ---- The palette's images: 16 x 16 pixel art, encoded as GIF ----

constexpr int kSide = 16;
enum Ink : uint8_t { Clear = 0, Black, White, Grey, Iris, IrisLight, DarkGrey, Paper };

struct Canvas {
    std::array<uint8_t, kSide * kSide> px{};
    void set(int x, int y, uint8_t ink) {
        if (x >= 0 && y >= 0 && x < kSide && y < kSide) px[size_t(y * kSide + x)] = ink;
    }
    uint8_t at(int x, int y) const { return px[size_t(y * kSide + x)]; }
};

// Half the eye's height at column centre x: an almond from x 0.5 to 15.5 around y 8.
double lidHalfHeight(double x) {
    const double t = (x - 8.0) / 7.5;
    return t <= -1 || t >= 1 ? 0 : 5.0 * std::pow(1 - t * t, 0.8);
}

void drawEye(Canvas& c, bool open) {
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            const double h = lidHalfHeight(cx);
            if (open) {
                const double d = std::fabs(cy - 8.0);
                if (h <= 0 || d > h + 0.5) continue;
                if (d > h - 0.75) { c.set(x, y, Black); continue; }
                const double r = std::hypot(cx - 8.0, cy - 8.0);
                c.set(x, y, r < 1.5 ? Black : r < 2.5 ? Iris : r < 3.6 ? IrisLight : White);
            } else {
                // The closed lid: the lower curve, with lashes below it.
                const double lid = 7.0 + 0.6 * h;
                if (h > 0 && std::fabs(cy - lid) < 0.75) c.set(x, y, Black);
            }
        }
    if (open) {
        c.set(7, 6, White);  // the highlight
    } else {
        for (int x : {4, 8, 12}) {
            const int base = int(7.0 + 0.6 * lidHalfHeight(x + 0.5));
            c.set(x + (x < 8 ? -1 : x > 8 ? 1 : 0), base + 2, Black);
            c.set(x, base + 1, Black);
        }
    }
}

// A note: a sheet with a folded corner and three lines of writing.
void drawNote(Canvas& c) {
    for (int y = 1; y <= 14; ++y)
        for (int x = 3; x <= 12; ++x) {
            const bool corner = x - 8 > y - 1;  // the folded-away corner, upper right
            if (corner) continue;
            const bool edge = x == 3 || y == 14 || y == 1 || x == 12 || x - 8 == y - 1;
            c.set(x, y, edge ? Black : Paper);
        }
    for (int y = 1; y <= 5; ++y) c.set(8, y, DarkGrey);  // the fold
    for (int x = 8; x <= 12; ++x) c.set(x, 5, DarkGrey);
    for (int y : {7, 9, 11})
        for (int x = 5; x <= (y == 11 ? 8 : 10); ++x) c.set(x, y, Grey);
}

bool drawImage(const std::string& name, Canvas& c) {
    if (name == "EyeOpen") drawEye(c, true);
    else if (name == "EyeClosed") drawEye(c, false);
    else if (name == "ColorDetail") drawNote(c);
    else return false;
    return true;
}

std::vector<uint8_t> encodeGIF(const Canvas& c) {
    return encodeIndexedGIF(kSide, kSide, c.px.data(),
                            {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {150, 150, 150},
                             {40, 70, 150}, {110, 150, 210}, {90, 90, 90}, {250, 246, 225}});
}

constexpr const char* kImageNames[] = {"EyeOpen", "EyeClosed", "ColorDetail"};

}  // namespace

std::vector<uint8_t> foundColorsImageGIF(const std::string& name) {
    Canvas c;
    if (!drawImage(name, c)) return {};
    return encodeGIF(c);
}

void registerFoundColorsImages() {
    tk::Bundle bundle(kPinxoraBundleId);
    for (const char* name : kImageNames) {
        if (bundle.resourceData(name, "gif")) continue;
        tk::Bundle::addResource(kPinxoraBundleId, name, "gif", foundColorsImageGIF(name));
    }
}

// ---- The view ----

FoundColors::FoundColors(const tk::Rect& frame) : tk::View(frame) {
    initWithFrame(frame);
    gPaletteThread = std::this_thread::get_id();
    gFoundColors = this;
}

FoundColors::~FoundColors() {
    if (gFoundColors == this) gFoundColors = nullptr;
}

void FoundColors::initWithFrame(const tk::Rect& frame) {
    setFrame(frame);
    registerForDraggedTypes({tk::kColorPasteboardType});
    registerFoundColorsImages();
}

int FoundColors::rowAt(tk::Point p) { return colorRowAt(p.y); }

void FoundColors::objRGBToCGColor(const RGBColor& c, float out[4]) {
    out[0] = float(c.red) / 255.0f;
    out[1] = float(c.green) / 255.0f;
    out[2] = float(c.blue) / 255.0f;
    out[3] = 1.0f;
}

void FoundColors::draw(tk::Context& ctx, const tk::Rect&) {
    if (std::this_thread::get_id() != gPaletteThread) {
        setNeedsDisplay();
        return;
    }
    registerForDraggedTypes({tk::kColorPasteboardType});
    const int n = colorCount();
    if (n == 0) return;
    const PinxoraStateRecord& s = gMyData->state;
    tk::Bundle bundle(kPinxoraBundleId);
    const tk::Image eyeOpen = bundle.imageResource("EyeOpen", "gif");
    const tk::Image eyeClosed = bundle.imageResource("EyeClosed", "gif");
    const tk::Image detail = bundle.imageResource("ColorDetail", "gif");

    // The palette lays its rows out in its own bounds: its width in the window's layout is
    // the palette column's, so the chips end where the colour column begins.
    const tk::Rect b = bounds();
    const double x0 = b.minX(), y0 = b.minY(), W = b.width();
    ctx.setLineWidth(1);
    ctx.setStrokeColor(tk::Color::rgb(0, 0, 0));
    // Strokes lie on pixel centres, so the 1-point lines stay crisp.
    auto crisp = [](const tk::Rect& r) { return tk::Rect{r.minX() + 0.5, r.minY() + 0.5, r.width() - 1, r.height() - 1}; };
    ctx.strokeRect(crisp(b));
    for (int i = 0; i < n; ++i) {
        const double y = y0 + kColorRowsTop + kColorRowPitch * i;
        if (!(y > 0)) continue;
        const FoundColorEntry& f = s.foundColors[i];
        const tk::Image& eye = f.visible ? eyeOpen : eyeClosed;
        if (!eye.isNull()) {
            ctx.saveGState();
            ctx.setBlendMode(tk::BlendMode::Copy);
            ctx.drawImageUpright({x0 + 5, y, 16, 16}, eye);
            ctx.restoreGState();
        }
        // The row's colour goes through a colour of its own: the record's picked colour is
        // the pipette's, and a redraw between its sampling and its release must not change it.
        RGBColor rowColor{};
        rowColor.red = f.red;
        rowColor.green = f.green;
        rowColor.blue = f.blue;
        float rgba[4];
        objRGBToCGColor(rowColor, rgba);
        const tk::Rect chip{x0 + 27, y, W - 59, 16};
        ctx.setFillColor(tk::Color::rgb(rgba[0], rgba[1], rgba[2], rgba[3]));
        ctx.fillRect(chip);
        ctx.setStrokeColor(tk::Color::rgb(0, 0, 0));
        ctx.strokeRect(crisp(chip));
        if (!detail.isNull()) ctx.drawImageUpright({x0 + W - 27, y, 16, 16}, detail);
        if (i == s.activeColor) {
            ctx.setFillColor(tk::Color::rgb(0, 0, 1));
            ctx.frameRect({x0 + 4, y - 1, W - 8, 18}, 1);
        }
    }
}

// ---- Clicks ----

void FoundColors::mouseDown(const tk::Event& e) {
    PinxoraControler* c = gPinxoraControler;
    if (!gMyData || !c) return;
    PinxoraStateRecord& s = gMyData->state;
    const tk::Point p = e.locationIn(*this);
    const int row = rowAt(p);
    // Rows beyond the table are no colour at all; a click there changes nothing.
    if (row < 0 || row >= kMaxColors) return;
    s.activeColor = int16_t(row);
    const int n = colorCount();
    // An empty row becomes the active colour and nothing more: it has no eye, no visible
    // flag and no note of a colour to show.
    if (row < n) {
        if (p.x < 22) {
            if (e.has(tk::OptionKey)) {
                for (int i = 0; i < n; ++i) s.foundColors[i].visible = 0;
                s.foundColors[row].visible = 1;
            } else if (e.has(tk::ControlKey)) {
                for (int i = 0; i < n; ++i) s.foundColors[i].visible = 1;
                s.foundColors[row].visible = 0;
            } else {
                s.foundColors[row].visible = s.foundColors[row].visible ? 0 : 1;
            }
            c->redraw();
        } else if (p.x > bounds().width() - 22) {
            c->showPopover();
        }
    }
    if (s.displayMode == 2 || s.displayMode == 3) c->redraw();
    setNeedsDisplay();
    c->setActiveText();
}

void FoundColors::rightMouseDown(const tk::Event& e) {
    PinxoraControler* c = gPinxoraControler;
    if (!gMyData || !c) return;
    PinxoraStateRecord& s = gMyData->state;
    if (s.sourceKind == 1 || s.sourceKind == 3) return;
    const int row = rowAt(e.locationIn(*this));
    if (row < 0 || row >= colorCount()) return;
    deleteActiveColor(int16_t(row));
    s.colorsEditedFlag = 1;
    c->enableDisableOutput(false);
    setNeedsDisplay();
    if (c->variView) c->variView->setNeedsDisplay();
    s.displayMode = 0;
    c->redraw();
    c->setDisplayControl();
}

void FoundColors::deleteActiveColor(int16_t row) {
    if (!gMyData) return;
    PinxoraStateRecord& s = gMyData->state;
    const int n = colorCount();
    if (row < 0 || row >= n) return;
    for (int k = row; k + 1 < n; ++k) s.foundColors[k] = s.foundColors[k + 1];
    s.colorCount = int16_t(n - 1);
    s.colorTableCount = s.colorCount;
    if (gPinxoraControler) gPinxoraControler->setColorField();
    for (int v = 0; v < kVariantCount; ++v)
        for (int k = row; k + 1 < n; ++k) {
            s.variantColors.at(v, k) = s.variantColors.at(v, k + 1);
            s.renderedColors.at(v, k) = s.renderedColors.at(v, k + 1);
            s.variantes[v].colorNames[k] = s.variantes[v].colorNames[k + 1];
        }
    if (gPinxoraControler) gPinxoraControler->setColorNames();
}

// ---- Drag out ----

void FoundColors::mouseDragged(const tk::Event& e) {
    if (!gMyData) return;
    PinxoraStateRecord& s = gMyData->state;
    const int active = s.activeColor;
    if (active < 0 || active >= colorCount()) return;
    const FoundColorEntry& f = s.foundColors[active];
    s.pickedColor.red = f.red;
    s.pickedColor.green = f.green;
    s.pickedColor.blue = f.blue;
    float rgba[4];
    objRGBToCGColor(s.pickedColor, rgba);
    const tk::Color colour = tk::Color::rgb(rgba[0], rgba[1], rgba[2], 1.0);
    dragColorChip(*this, colour, e, {0, 0});
}

// ---- Drops ----

tk::DragOperation FoundColors::draggingEntered(const tk::DraggingInfo& info) {
    if (info.draggingPasteboard().hasType(tk::kColorPasteboardType) && info.draggingSourceOperationMask() != 0)
        return tk::DragOperationCopy;
    return tk::DragOperationNone;
}

bool FoundColors::prepareForDragOperation(const tk::DraggingInfo& info) {
    const tk::View* source = info.draggingSource();
    if (!source) return false;
    if (source == this) return true;
    return gPinxoraControler && source == static_cast<const tk::View*>(gPinxoraControler->getPinxoraView());
}

bool FoundColors::performDragOperation(const tk::DraggingInfo& info) {
    PinxoraControler* c = gPinxoraControler;
    if (!gMyData || !c) return true;
    PinxoraStateRecord& s = gMyData->state;
    const int row = rowAt(info.locationInView());
    if (gProtocolController) gProtocolController->setUndoablePosition("!CopyColorToVar!");
    const int n = colorCount();
    const tk::View* source = info.draggingSource();
    if (source && source == static_cast<const tk::View*>(c->getPinxoraView())) {
        if (row >= 0 && row < n)
            mergeDropLayer(int16_t(row));
        else
            addColorLayer();
        afterPlaneChange();
    } else if (source == this) {
        const int active = s.activeColor;
        if (row >= 0 && row < n && row != active && active >= 0 && active < n &&
            info.draggingPasteboard().hasType(tk::kColorPasteboardType)) {
            MergeLayers(int16_t(active), int16_t(row));
            afterPlaneChange();
        }
    }
    return true;
}

// The picture is made anew in the display mode the designer chose: the result alone would
// show under "Original" after a merge there.
void FoundColors::afterPlaneChange() {
    setNeedsDisplay();
    if (PinxoraControler* c = gPinxoraControler) {
        c->redraw();
        c->restoreUI();
    }
}

// ---- The window's factory ----

std::unique_ptr<tk::View> PinxoraControler::makeFoundColorsView(const tk::Rect& frame) {
    auto view = std::make_unique<FoundColors>(frame);
    view->setOutlet("foundcolors");
    foundcolors = view.get();
    return view;
}
