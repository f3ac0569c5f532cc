// The preview view: drawing by display mode, the selection overlay, zoom, pipette, colour
// drag and the tool cursors.
#include "window/PinxoraView.h"

#include "PinxoraControler.h"

#include <common/ProtocolControler.h>
#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>
#include <toolkit/Pasteboard.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The zoom range kept by clampZoom. Doubling from 1 reaches 64 after six steps; halving from 1
// gives 0.03125 after five, and a sixth step (0.015625) is raised to 0.02.
constexpr float kMinZoom = 0.02f;
constexpr float kMaxZoom = 64.0f;

// Both sizes are 0 without a data block, and the methods below take a size of 0 as "no picture"
// and return or make an empty frame.
int32_t workW() { return gMyData ? int32_t(gMyData->workWidth) : 0; }
int32_t workH() { return gMyData ? int32_t(gMyData->workHeight) : 0; }
float zoom() { return gMyData ? float(gMyData->zoomFactor) : 1.0f; }

// A zoom that lost its meaning (a block never set up) is shown at 1.
float usableZoom() {
    const float z = zoom();
    return (std::isfinite(z) && z > 0) ? z : 1.0f;
}

// Null when the view does not sit directly in a clip view; callers then fall back to visibleRect()
// or leave out the scrolling.
tk::ClipView* clipOf(const tk::View& v) { return dynamic_cast<tk::ClipView*>(v.superview()); }

void clampZoom() {
    if (!gMyData) return;
    // NaN and infinities go to the minimum too: NaN would pass both range comparisons and stay in
    // the block.
    const float z = gMyData->zoomFactor;
    if (!std::isfinite(z) || double(z) < double(kMinZoom)) gMyData->zoomFactor = kMinZoom;
    else if (z > kMaxZoom) gMyData->zoomFactor = kMaxZoom;
}

}  // namespace

PinxoraView::PinxoraView(const tk::Rect& frame) : tk::View(frame) { initWithFrame(frame); }

void PinxoraView::initWithFrame(const tk::Rect& frame) {
    setFrame(frame);
    registerPinxoraCursorImages();
    setWantsCursorUpdates(true);
}

void PinxoraView::viewDidEndLiveResize() {
    // Only the size is set, so the frame's origin is kept, unlike in setProxyScrollValues and
    // resetFrame, which put it back at 0, 0.
    setFrameSize({workW() * double(usableZoom()), workH() * double(usableZoom())});
    updateTrackingAreas();
    setNeedsDisplay();
}

// The frame follows the working picture, so that a view point divided by the zoom is a
// picture pixel in every display mode.
void PinxoraView::setProxyScrollValues() {
    // Before a working picture exists, the size comes from the host's document bounds, so the
    // scroll area already has the right extent. With neither, the frame is empty.
    double w = workW(), h = workH();
    if ((w <= 0 || h <= 0) && gFilterRecord && gFilterRecord->documentInfo) {
        const VRect& b = gFilterRecord->documentInfo->bounds;
        w = double(b.right) - b.left;
        h = double(b.bottom) - b.top;
    }
    const double z = usableZoom();
    setFrame({0, 0, std::max(0.0, w * z), std::max(0.0, h * z)});
    // The scroll view is two levels up, view to clip view to scroll view, and its scrollers must
    // be told that the frame under them has changed.
    if (auto* scroll = clipOf(*this) ? dynamic_cast<tk::ScrollView*>(clipOf(*this)->superview()) : nullptr)
        scroll->reflectScrolledClipView();
    if (gPinxoraControler) gPinxoraControler->bindSelectionControls();
}

// ---- Cursors ----

std::optional<tk::Cursor> PinxoraView::GetTheCursor(const std::string& name, tk::Point hotSpot) {
    // The image is looked up at each call. An unknown name gives no cursor, and setCursorFor then
    // leaves the present one in place.
    tk::Image image = tk::Bundle(kPinxoraBundleId).imageResource(name, "gif");
    if (image.isNull()) return std::nullopt;
    return tk::Cursor(image, hotSpot, name);
}

const char* PinxoraView::cursorNameFor(int tool, unsigned flags, int displayMode, float zoomFactor,
                                       tk::Point* hotSpot) {
    // The result depends on the arguments alone. Combined modifiers must be tested before single
    // ones, or Control with Option would show the plain square cursor. Control with both Option
    // and Shift gives the minus cursor, matching squareSelection, which also tests Option first.
    const bool control = flags & tk::ControlKey, option = flags & tk::OptionKey, shift = flags & tk::ShiftKey;
    const char* name = nullptr;
    tk::Point hot{};
    switch (tool) {
    case 0:
        hot = {10, 10};
        if (displayMode != 1) name = "SelectNot";
        else if (control && option) name = "SelectCarreMoins";
        else if (control && shift) name = "SelectCarrePlus";
        else if (control) name = "SelectCarre";
        else if (option) name = "SelectMoins";
        else if (shift) name = "SelectPlus";
        else name = "Select";
        break;
    case 1:
        hot = {7, 18};
        name = displayMode == 1 ? "PipetteNo" : "Pipette";
        break;
    case 2:
        hot = {12, 14};
        if (option && zoomFactor < 0.05f) name = "LoupeNon";
        else if (option) name = "LoupeMoins";
        else name = "LoupePlus";
        break;
    default:
        // An unknown tool leaves hotSpot unwritten, so the caller must test the name before using
        // the point.
        return nullptr;
    }
    if (hotSpot) *hotSpot = hot;
    return name;
}

void PinxoraView::setCursorFor(const tk::Event& e, unsigned flags) {
    const tk::Point p = e.locationIn(*this);
    const tk::ClipView* clip = clipOf(*this);
    // The clip view's bounds are the part of the picture scrolled into view. Comparing them with a
    // point of this view relies on the frame's origin being at 0, 0.
    const tk::Rect visible = clip ? clip->bounds() : visibleRect();
    if (!visible.contains(p)) {
        tk::Cursor::arrow().set();
        return;
    }
    if (!gMyData) return;
    tk::Point hot;
    const char* name = cursorNameFor(gMyData->state.currentTool, flags, gMyData->state.displayMode,
                                     gMyData->zoomFactor, &hot);
    if (!name) return;
    if (auto cursor = GetTheCursor(name, hot)) cursor->set();
}

void PinxoraView::flagsChanged(const tk::Event& e) { setCursorFor(e, e.modifierFlags); }
// Cursor changes all end in setCursorFor: cursorUpdate goes through flagsChanged, which passes on
// the event's own modifiers, so pressing a key changes the cursor without a mouse move.
void PinxoraView::cursorUpdate(const tk::Event& e) { flagsChanged(e); }
void PinxoraView::keyDown(const tk::Event& e) {
    const tk::ClipView* clip = clipOf(*this);
    const tk::Rect visible = clip ? clip->bounds() : visibleRect();
    if (visible.contains(e.locationIn(*this))) flagsChanged(e);
}

void PinxoraView::mouseMoved(const tk::Event& e) {
    const tk::ClipView* clip = clipOf(*this);
    const tk::Rect visible = clip ? clip->bounds() : visibleRect();
    if (visible.contains(e.locationIn(*this)))
        cursorUpdate(e);
    else
        tk::Cursor::arrow().set();
}

void PinxoraView::updateTrackingAreas() { setWantsCursorUpdates(true); }

// ---- Drawing ----

tk::Point PinxoraView::pictureCoordinates(tk::Point v) const {
    // View points count from the bottom and picture rows from the top, so y is mirrored before the
    // division. With bounds 200 high and zoom 2, the view point (50, 150) is picture pixel (25,
    // 25).
    const double z = usableZoom();
    return {v.x / z, (bounds().height() - v.y) / z};
}

void PinxoraView::draw(tk::Context& ctx, const tk::Rect& dirty) {
    if (!gMyData) return;
    // The picture goes first because the selection veil is half transparent and must lie over it.
    // An unknown mode draws no picture but still gets the veil.
    switch (int(gMyData->state.displayMode)) {
    case 0: drawOriginal(ctx); break;
    case 1: drawReduced(ctx); break;
    case 2: drawOriginalMasked(ctx); break;
    case 3: drawOriginalInverseMask(ctx); break;
    default: break;
    }
    if (gMyData->state.selectionShown) drawSelection(ctx, dirty);
}

void PinxoraView::drawReduced(tk::Context& ctx) {
    const tk::Image* picture = gMyData ? gMyData->currentPicture.get() : nullptr;
    if (!picture || picture->isNull()) return;
    // The size comes from the picture's own pixels, so an 800-pixel width at zoom 0.5 covers 400
    // points. drawOriginal instead stretches its picture to the frame.
    const double z = usableZoom();
    ctx.drawImage({0, 0, picture->width() * z, picture->height() * z}, *picture);
}

void PinxoraView::drawOriginal(tk::Context& ctx) {
    const tk::Image* picture = gMyData ? gMyData->currentPicture.get() : nullptr;
    if (!picture || picture->isNull()) return;
    const tk::Rect f = frame();
    ctx.drawImage({0, 0, f.width(), f.height()}, *picture);
}
// Modes 2 and 3 share the drawing of mode 0, so any difference seen on screen has to be in
// currentPicture already.
void PinxoraView::drawOriginalMasked(tk::Context& ctx) { drawOriginal(ctx); }
void PinxoraView::drawOriginalInverseMask(tk::Context& ctx) { drawOriginal(ctx); }

// A half-transparent red veil where the map is 0, made anew at every draw. Only the picture
// pixels under the part being redrawn are veiled, and below zoom 1 the map is sampled at the
// resolution it is shown at: a whole 3508-pixel map would be made at every redisplay.
void PinxoraView::drawSelection(tk::Context& ctx, const tk::Rect& dirty) {
    const uint8_t* map = gMyData && gPinxoraControler ? gPinxoraControler->liveSelectionMap() : nullptr;
    const int32_t w = workW(), h = workH();
    if (!map || w <= 0 || h <= 0) return;
    const double z = usableZoom();
    const double hb = bounds().height();
    // From here on, part is in view points, while x0, x1, y0 and y1 are picture pixels with the
    // upper ends excluded.
    const tk::Rect part = dirty.intersected({0, 0, w * z, h * z});
    if (part.isEmpty()) return;
    // Floor and ceil take in pixels that are only partly touched, and the y ends swap because rows
    // run downwards. At zoom 2 with a view 200 high, a part from x 5 to 9 and y 150 to 180 gives
    // columns 2 to 5 and rows 10 to 25.
    const int32_t x0 = std::clamp(int32_t(std::floor(part.minX() / z)), 0, w);
    const int32_t x1 = std::clamp(int32_t(std::ceil(part.maxX() / z)), 0, w);
    const int32_t y0 = std::clamp(int32_t(std::floor((hb - part.maxY()) / z)), 0, h);
    const int32_t y1 = std::clamp(int32_t(std::ceil((hb - part.minY()) / z)), 0, h);
    const int32_t pw = x1 - x0, ph = y1 - y0;
    if (pw <= 0 || ph <= 0) return;

    tk::Image mask;
    int32_t mw = pw, mh = ph;
    if (z < 1) {
        // At zoom 0.25, a part 1000 pixels wide needs only 250 samples. The minimum of 1 keeps the
        // bitmap valid when a thin strip shrinks to nothing.
        mw = std::max(1, int32_t(std::ceil(pw * z)));
        mh = std::max(1, int32_t(std::ceil(ph * z)));
        std::vector<uint8_t> sampled(size_t(mw) * size_t(mh));
        for (int32_t my = 0; my < mh; ++my) {
            // Nearest sample: at zoom 0.25, mask row 3 reads map row y0 + 12. The limit y1 - 1
            // keeps a division that rounds up from reading past the part.
            const int32_t py = std::min(y0 + int32_t(my / z), y1 - 1);
            const uint8_t* row = map + size_t(py) * size_t(w);
            for (int32_t mx = 0; mx < mw; ++mx)
                sampled[size_t(my) * size_t(mw) + size_t(mx)] = row[std::min(x0 + int32_t(mx / z), x1 - 1)];
        }
        mask = tk::Image::mask(sampled.data(), mw, mh, size_t(mw), 8, 8, true);
    } else {
        // At zoom 1 and above the mask starts inside the map at row y0, column x0. The row step
        // must stay w, not pw, because the rows are those of the whole map.
        mask = tk::Image::mask(map + size_t(y0) * size_t(w) + size_t(x0), pw, ph, size_t(w), 8, 8, true);
    }
    if (mask.isNull()) return;
    tk::ColorSpace space = gPinxoraControler ? gPinxoraControler->documentColorSpace() : tk::ColorSpace::deviceRGB();
    tk::BitmapContext veil(mw, mh, space);
    if (!veil.isValid()) return;
    veil.setFillColor(tk::Color::rgb(1, 0, 0, 0.5));
    veil.setBlendMode(tk::BlendMode::Normal);
    veil.fillRect({0, 0, double(mw), double(mh)});
    tk::Image masked = veil.makeImage().withMask(mask);
    if (masked.isNull()) return;
    // The target is the part widened to whole pixels, so the veil lines up with the picture. In
    // the example above, rows 10 to 25 land at y 150 with height 30, and columns 2 to 5 at x 4
    // with width 6.
    ctx.drawImage({x0 * z, hb - y1 * z, pw * z, ph * z}, masked);
}

// ---- Zoom ----

void PinxoraView::zoomStep(bool out) {
    if (!gMyData) return;
    if (!out)
        gMyData->zoomFactor = 2 * float(gMyData->zoomFactor);
    else if (gMyData->zoomFactor > 0)
        gMyData->zoomFactor = 0.5f * float(gMyData->zoomFactor);
}

// The point c comes in as view points at the previous zoom and is moved to the same picture spot
// at the present one: x 100 at zoom 1 becomes 200 at zoom 2. The zoom must already hold its new
// value.
void PinxoraView::resetFrame(float previousZoom, tk::Point c) {
    if (!gMyData) return;
    const float z = usableZoom();
    const float z0 = (std::isfinite(previousZoom) && previousZoom > 0) ? previousZoom : z;
    const float nw = float(workW()) * z, nh = float(workH()) * z;
    c.x = c.x / z0 * z;
    c.y = c.y / z0 * z;
    tk::ClipView* clip = clipOf(*this);
    const tk::Size clipSize = clip ? clip->frame().size : tk::Size{0, 0};
    // A picture narrower or lower than the clip view is centred on that axis, whatever point was
    // clicked.
    if (nw < clipSize.width) c.x = nw / 2;
    if (nh < clipSize.height) c.y = nh / 2;
    // The frame has to take its new size before the scroll, since the scroll position below is
    // worked out for that size.
    setFrame({0, 0, double(nw), double(nh)});
    auto* scroll = clip ? dynamic_cast<tk::ScrollView*>(clip->superview()) : nullptr;
    if (scroll) {
        // The scrollers follow the clip view, so they stay where the scroll put them.
        scroll->reflectScrolledClipView();
        // Puts c in the middle of the clip view: with c.x at 400 and a clip 300 wide, the left
        // edge goes to 250.
        clip->scrollToPoint({c.x - clipSize.width / 2, c.y - clipSize.height / 2});
        scroll->setNeedsDisplay();
    }
    setNeedsDisplay();
}

// ---- Rectangles ----

void PinxoraView::squareSelection(tk::Point a, tk::Point b, uint64_t flags) {
    PinxoraControler* c = gPinxoraControler;
    if (!c || !gMyData) return;
    // Command makes a square: the longer side of the drag, towards the pointer on both axes.
    if (flags & tk::CommandKey) {
        // A drag from (10, 10) to (40, 0) has dx 30 and dy -10, so the side is 30 and the corner
        // moves to (40, -20). The corner can therefore fall outside the picture. An axis without
        // movement grows in the positive direction.
        const float dx = float(b.x - a.x), dy = float(b.y - a.y);
        const float side = std::max(std::fabs(dx), std::fabs(dy));
        b.x = a.x + (dx < 0 ? -side : side);
        b.y = a.y + (dy < 0 ? -side : side);
    }
    // Option wins over Shift when both are held. Without either, the rectangle starts a new
    // selection for the active colour, so selectionColor and selectionShown are set before it is
    // computed.
    if (flags & tk::OptionKey) c->minusSquareSelection(a, b);
    else if (flags & tk::ShiftKey) c->addSquareSelection(a, b);
    else {
        gMyData->state.selectionColor = int16_t(gMyData->state.activeColor);
        gMyData->state.selectionShown = 1;
        c->getSquareSelection(a, b);
    }
    setNeedsDisplay();
}

// ---- Pipette ----

void PinxoraView::samplePipette(tk::Point q) {
    const tk::Image* picture = gMyData ? gMyData->currentPicture.get() : nullptr;
    if (!picture || picture->isNull()) return;
    // Written as a negation so that NaN is refused along with negative values.
    if (!(q.x >= 0) || !(q.y >= 0)) return;
    // Limited before the cast, because converting a double beyond the int32_t range is undefined.
    const int32_t x = int32_t(std::min(q.x, 2147483647.0)), y = int32_t(std::min(q.y, 2147483647.0));
    // The picture shown may differ in size from the working picture, so the pixel has to lie
    // inside both.
    if (x >= workW() || y >= workH() || x >= picture->width() || y >= picture->height()) return;
    const tk::Color c = picture->pixel(x, y);
    // Components from 0 to 1 become whole numbers from 0 to 255: 0.5 gives 127.5, which rounds to
    // 128. Values outside the range are clamped.
    auto to8 = [](double v) { return uint16_t(std::clamp(std::lround(v * 255.0), 0L, 255L)); };
    gMyData->state.pickedColor.red = to8(c.red);
    gMyData->state.pickedColor.green = to8(c.green);
    gMyData->state.pickedColor.blue = to8(c.blue);
    if (gPinxoraControler) gPinxoraControler->setChooserColor();
}

// Returns 1 when the picked colour is not yet in the table, and 0 when an entry has exactly the
// same three values or there is no data block. mouseUp uses it to keep duplicates out.
uint8_t PinxoraView::isColorPicked() const {
    if (!gMyData) return 0;
    const PinxoraStateRecord& s = gMyData->state;
    const int n = std::clamp<int>(s.colorTableCount, 0, kMaxColors);
    for (int i = 0; i < n; ++i) {
        const FoundColorEntry& f = s.foundColors[i];
        if (f.red == s.pickedColor.red && f.green == s.pickedColor.green && f.blue == s.pickedColor.blue) return 0;
    }
    return 1;
}

// The table holds 40 colours: a 41st is refused with a beep, before any undo step.
void PinxoraView::addPickedColor() {
    // gMyData must be set here; mouseUp tests it before the call.
    PinxoraStateRecord& s = gMyData->state;
    const int n = s.colorTableCount;
    if (n < 0 || n >= kMaxColors) {
        tk::beep();
        return;
    }
    // The colour needs its Lab values: without the host's answer nothing is added (nor a
    // step recorded) and the designer is told.
    int16_t c[4] = {int16_t(s.pickedColor.red), int16_t(s.pickedColor.green), int16_t(s.pickedColor.blue), 0};
    // The array c is both input and output: it goes in as RGB and holds L, a and b after a
    // successful call.
    if (!gPinxoraControler ||
        gPinxoraControler->convertColor(plugIncolorServicesRGBSpace, plugIncolorServicesLabSpace, c) != noErr) {
        if (gPinxoraControler)
            gPinxoraControler->showAlert({"The colour could not be added.",
                                             "The host's colour services did not convert it.", {"OK"}});
        return;
    }
    // The step is recorded after the last early return and before the first write to the table, so
    // that it can hold the table without the new colour.
    if (gProtocolController) gProtocolController->setUndoablePosition("!Pipette color added!");
    const float L = c[0], a = c[1], b = c[2];
    FoundColorEntry& f = s.foundColors[n];
    f.red = s.pickedColor.red;
    f.green = s.pickedColor.green;
    f.blue = s.pickedColor.blue;
    f.meanColor[0] = L;
    f.meanColor[1] = a;
    f.meanColor[2] = b;
    // The weight is the length of the Lab vector: L 60, a 0 and b 80 give 100.
    f.weight = std::sqrt(L * L + a * a + b * b);
    f.mixFactor = 1.0f;
    // farthestTable runs parallel to foundColors, so index n must be the same colour in both. A
    // single picked colour has no spread, so its extreme values equal its Lab values.
    LabMapEntry& e = s.farthestTable[n];
    e.rgb[0] = float(s.pickedColor.red);
    e.rgb[1] = float(s.pickedColor.green);
    e.rgb[2] = float(s.pickedColor.blue);
    for (int k = 0; k < 3; ++k) {
        const float v = k == 0 ? L : (k == 1 ? a : b);
        e.extreme[k] = v;
        e.lab[k] = v;
        e.labCopy[k] = v;
    }
    // The count is raised once both entries are filled, and colorCount is kept equal to it.
    s.colorTableCount = int16_t(n + 1);
    s.colorCount = s.colorTableCount;
    s.colorsEditedFlag = 1;
    if (PinxoraControler* ctl = gPinxoraControler) {
        ctl->restoreUI();
        ctl->restoreUndoUI();
        ctl->setColorField();
        ctl->enableDisableOutput(false);
    }
}

// ---- Colour drag ----

void PinxoraView::startColorDrag(const tk::Event& e) {
    const uint8_t* map = gMyData && gPinxoraControler ? gPinxoraControler->liveSelectionMap() : nullptr;
    const int32_t w = workW(), h = workH();
    const int sel = gMyData ? int(gMyData->state.selectionColor) : -1;
    // Without a map or a valid selected colour no drag begins; sel is also the index into
    // foundColors just below.
    if (!map || w <= 0 || h <= 0 || sel < 0 || sel >= kMaxColors) return;
    const FoundColorEntry& f = gMyData->state.foundColors[sel];
    // The drag colour is the complement of the table entry, on a scale of 256: a red of 64 gives
    // 0.75. The same colour fills the thumbnail and goes to the pasteboard.
    const tk::Color colour = tk::Color::rgb(1 - f.red / 256.0, 1 - f.green / 256.0, 1 - f.blue / 256.0, 1);

    // The selected pixels in the drag colour, as a thumbnail of about 128 points, framed.
    const double scale = 128.0 / std::max(w, h);
    // A picture of 3508 by 2480 gives a thumbnail of 128 by 90. The minimum of 1 keeps a very
    // long, thin picture from getting a side of 0.
    const int tw = std::max(1, int(std::lround(w * scale))), th = std::max(1, int(std::lround(h * scale)));
    tk::BitmapContext thumb(tw, th, tk::ColorSpace::deviceRGB());
    if (!thumb.isValid()) return;
    {
        // The bitmap is as large as the working picture, so it lives in its own block and is freed
        // before the drag starts.
        tk::BitmapContext full(w, h, tk::ColorSpace::deviceRGB());
        if (!full.isValid()) return;
        full.setFillColor(colour);
        full.fillRect({0, 0, double(w), double(h)});
        tk::Image mask = tk::Image::mask(map, w, h, size_t(w));
        tk::Image shape = full.makeImage().withMask(mask);
        thumb.drawImage({0, 0, double(tw), double(th)}, shape);
    }
    thumb.setFillColor(tk::Color::rgb(0, 0, 0, 0.8));
    thumb.frameRect({0, 0, double(tw), double(th)}, 1);
    tk::Image image = thumb.makeImage();

    tk::Pasteboard& pb = tk::Pasteboard::general();
    pb.declareTypes({tk::kColorPasteboardType});
    pb.writeColor(colour);
    const tk::Point p = e.locationIn(*this);
    // Half the thumbnail's size is taken off so that it is centred under the pointer.
    tk::dragImage(*this, image, {p.x - tw / 2.0, p.y - th / 2.0}, {0, 0}, e, pb, true);
}

// ---- Mouse ----

void PinxoraView::mouseDown(const tk::Event& e) {
    const tk::Point p = e.locationIn(*this);
    // firstClick is in view points here, as the zoom tool needs it. A Control press with the
    // selection tool replaces it with picture coordinates, the ones squareSelection takes.
    firstClick = p;
    olddelta = 0;
    PinxoraControler* c = gPinxoraControler;
    if (gMyData && c) {
        PinxoraStateRecord& s = gMyData->state;
        switch (int(s.currentTool)) {
        case 0: {
            // Recorded before any branch touches the selection, so the step precedes the change.
            if (gProtocolController) gProtocolController->setUndoablePosition("!Selection!");
            const tk::Point q = pictureCoordinates(p);
            // Control is tested first because it starts a rectangle, whose Option and Shift
            // variants are chosen later in squareSelection.
            if (e.has(tk::ControlKey)) {
                firstClick = q;
                c->tempSaveSelection();
            } else if (e.has(tk::OptionKey)) {
                c->minusSelection(q);
            } else if (e.has(tk::ShiftKey)) {
                c->addSelection(q);
            } else if (s.selectionShown) {
                // With a selection shown, a click inside keeps it, so that a following drag can
                // carry the colour. A click outside only hides it, and the next plain click makes
                // a new one.
                s.selectionShown = c->isInSelection(q) ? 1 : 0;
            } else {
                c->getSelection(q);
            }
            setNeedsDisplay();
            break;
        }
        case 1:
            if (s.displayMode == 0) samplePipette(pictureCoordinates(p));
            break;
        case 2: {
            // The old zoom has to be read before zoomStep changes it, as finishZoomStep needs the
            // ratio of the two.
            const float z0 = gMyData->zoomFactor;
            zoomStep(e.has(tk::OptionKey));
            finishZoomStep(z0, p);
            break;
        }
        default:
            break;
        }
    }
    cursorUpdate(e);
}

void PinxoraView::finishZoomStep(float previousZoom, tk::Point centre) {
    // Clamping comes first, since the frame and the ratio must use the final zoom. From 40,
    // doubling gives 80, which is cut to 64, so points move by 1.6 and not by 2.
    clampZoom();
    resetFrame(previousZoom, centre);
    const float z = gMyData->zoomFactor;
    // Keeps the click on the same picture spot, so distances in a continued drag are measured in
    // the points of the new zoom.
    firstClick = {firstClick.x * z / previousZoom, firstClick.y * z / previousZoom};
    setNeedsDisplay();
}

void PinxoraView::mouseDragged(const tk::Event& e) {
    const tk::Point p = e.locationIn(*this);
    if (gMyData && gPinxoraControler) {
        PinxoraStateRecord& s = gMyData->state;
        switch (int(s.currentTool)) {
        case 0:
            // The modifiers are read anew at each drag event, and squareSelection gets the same
            // fixed corner every time, so the rectangle follows the pointer.
            if (e.has(tk::ControlKey))
                squareSelection(firstClick, pictureCoordinates(p), e.modifierFlags);
            else if (s.selectionShown)
                startColorDrag(e);
            break;
        case 1:
            if (s.displayMode == 0) samplePipette(pictureCoordinates(p));
            break;
        case 2: {
            const float z0 = gMyData->zoomFactor;
            const float d = float(std::hypot(p.x - firstClick.x, p.y - firstClick.y));
            // Only the size of the change counts, so moving away from the click or back towards it
            // both zoom, and Option alone sets the direction. A move from distance 0 to 12 gives
            // one step, while 10.9 truncates to 10 and gives none.
            const double diff = double(olddelta) - double(d);
            // Clamped before the cast so that a huge distance still fits an int16_t.
            const int16_t step = int16_t(std::clamp(std::trunc(diff), -32768.0, 32767.0));
            if (std::abs(int(step)) > 10) {
                olddelta = d;
                zoomStep(e.has(tk::OptionKey));
            }
            // Runs even when no step was taken; the zoom is then normally unchanged and the view
            // is just centred on the click again.
            finishZoomStep(z0, firstClick);
            break;
        }
        default:
            break;
        }
    }
    cursorUpdate(e);
}

void PinxoraView::mouseUp(const tk::Event& e) {
    // The colour is added on release, so dragging over the picture only changes pickedColor and
    // the last pixel sampled is the one that counts.
    if (gMyData && gMyData->state.currentTool == 1 && gMyData->state.displayMode == 0 && isColorPicked() == 1)
        addPickedColor();
    cursorUpdate(e);
}
