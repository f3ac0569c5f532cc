// The thumbnail panel of the variants window and the zoom view over it.
#include "sheets/Variante.h"

#include "PinxoraControler.h"
#include "window/IndexedGIF.h"
#include "window/VarianteView.h"

#include <common/ProtocolControler.h>
#include <toolkit/Events.h>
#include <toolkit/Foundation.h>
#include <toolkit/Printing.h>
#include <toolkit/Timer.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cmath>
#include <utility>

VariantePanelProView* gVariantePannelProView = nullptr;

namespace {

// Dereferences gMyData unchecked, so callers test it first.
PinxoraStateRecord& state() { return gMyData->state; }

int colorRows() { return std::clamp<int>(state().colorCount, 0, kMaxColors); }

// The mark of a colourway marked for output: a white tick on a green disc, 17 x 16.
std::vector<uint8_t> checkedGIF() {
    constexpr int W = 17, H = 16;
    std::vector<uint8_t> px(W * H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double dx = x - 8.0, dy = y - 7.5;
            // Pixels outside the disc keep index 0: the corner (0, 0) lies at 64 + 56.25 = 120.25,
            // beyond 57.76.
            if (dx * dx + dy * dy <= 7.6 * 7.6) px[y * W + x] = 1;
        }
    // The tick: down from (4, 8) to (7, 11), then up to (12, 4), two pixels thick.
    auto tick = [&](double x0, double y0, double x1, double y1) {
        // 41 samples over at most six pixel steps leave no gap in the line; the inner loop
        // thickens it by one pixel downward.
        for (int k = 0; k <= 40; ++k) {
            const double t = k / 40.0;
            const int x = int(std::lround(x0 + (x1 - x0) * t)), y = int(std::lround(y0 + (y1 - y0) * t));
            for (int d = 0; d < 2; ++d)
                if (x >= 0 && x < W && y + d >= 0 && y + d < H) px[(y + d) * W + x] = 2;
        }
    };
    tick(4, 7, 7, 10);
    tick(7, 10, 12, 4);
    return encodeIndexedGIF(W, H, px.data(), {{0, 0, 0}, {30, 140, 60}, {255, 255, 255}});
}

}  // namespace

void registerVarianteImages() {
    tk::Bundle bundle(kPinxoraBundleId);
    // An image the bundle already has is kept.
    if (!bundle.resourceData("checked", "gif")) tk::Bundle::addResource(kPinxoraBundleId, "checked", "gif", checkedGIF());
}

// ---- zoom view

tk::Rect zoomView::pictureRect(tk::Size picture) const {
    // The margin is measured from the bounds: the panel does not sit at its window's origin.
    const tk::Rect b = bounds();
    const tk::Rect r{b.origin.x + 5, b.origin.y + 5, b.size.width - 10, b.size.height - 10};
    if (!(picture.height > 0) || !(r.size.height > 0)) return {};
    // The height decides and the width follows: a 400 x 200 picture in bounds of 210 x 110 gets a
    // height of 100 and a width of 200, starting 5 points in from the corner.
    const float aspect = float(picture.width) / float(picture.height);
    return {r.origin.x, r.origin.y, double(aspect) * r.size.height, r.size.height};
}

void zoomView::draw(tk::Context& ctx, const tk::Rect&) {
    ctx.setFillColor(tk::Color::rgb(0.25, 0.25, 0.25, 1));
    ctx.fillRect(bounds());
    if (!gVariantePannelProView) return;
    // The proportions come from the working size, because the rectangle must be known before a
    // picture of that size can be requested.
    const tk::Rect r = pictureRect(gVariantePannelProView->thumbSize());
    if (!(r.size.width > 0)) return;
    // Made at the size it is shown, in device pixels.
    const tk::Point a = ctx.userToDevice(r.origin),
                    b = ctx.userToDevice({r.origin.x + r.size.width, r.origin.y + r.size.height});
    // The absolute values are needed because the conversion to device space may reverse an axis.
    const tk::Image* picture = gVariantePannelProView->zoomPicture(int(std::lround(std::abs(b.x - a.x))),
                                                                    int(std::lround(std::abs(b.y - a.y))));
    if (!picture || picture->isNull()) return;
    ctx.setInterpolationQuality(tk::InterpolationQuality::High);
    ctx.drawImageUpright(r, *picture);
}

void zoomView::mouseDown(const tk::Event&) { setHidden(true); }

// ---- the panel

VariantePanelProView::VariantePanelProView(const tk::Rect& frame) : tk::View(frame) {}

VariantePanelProView::~VariantePanelProView() {
    // The timer's callback captures this panel, so it must not fire once the panel is gone.
    if (resized_) resized_->invalidate();
    // Clears the global only if it still points here, so another panel's registration survives.
    if (gVariantePannelProView == this) gVariantePannelProView = nullptr;
}

// myZoomView has to be set before this call, or it is neither placed nor hidden here.
void VariantePanelProView::initWithFrame() {
    if (myZoomView) {
        const tk::Rect f = frame();
        myZoomView->setFrame({f.origin.x + 5, f.origin.y + 5, f.size.width - 10, f.size.height - 10});
    }
    // The thumbnails are rendered when first drawn, at the size they are drawn.
    for (int v = 0; v < kVariantCount; ++v) renderThumbnail(v);
    registerForDraggedTypes({tk::kColorPasteboardType});
    if (myZoomView) myZoomView->setHidden(true);
    gVariantePannelProView = this;
}

std::unique_ptr<tk::Image> VariantePanelProView::render(int v, int width, int height) const {
    if (v < 0 || v >= kVariantCount || !gMyData || !gPinxoraControler) return nullptr;
    // The current colourway is switched for the length of the rendering and then put back. Keep
    // any new early return out of this stretch, or v would remain the current colourway.
    const int16_t kept = state().currentVariant;
    state().currentVariant = static_cast<int16_t>(v);
    std::unique_ptr<tk::Image> picture;
    // A width of 0 asks for the full working size. One colourway is passed to the sized call, so
    // its result is element 0; the other call returns a raw pointer that picture takes over.
    if (width > 0) picture = std::move(gPinxoraControler->colorizeSmallAlphaLayerPictsAt({v}, width, height)[0]);
    else picture.reset(gPinxoraControler->colorizeSmallAlphaLayerPict());
    state().currentVariant = kept;
    // Callers need to test only the pointer, as an empty image is turned into null.
    if (picture && picture->isNull()) picture.reset();
    return picture;
}

// Must be called whenever v's colours change, since the three caches compare colourway and size
// but not colours. It discards pictures without asking for a redraw.
void VariantePanelProView::renderThumbnail(int v) {
    if (v < 0 || v >= kVariantCount) return;
    drawnCopies_[v] = tk::Image();
    if (fullOf_ == v) {
        full_.reset();
        // The index has to go with the picture: thumbnail() compares only fullOf_, and would
        // otherwise return the emptied pointer instead of rendering.
        fullOf_ = -1;
    }
    if (zoomOf_ == v) {
        zoom_.reset();
        zoomOf_ = -1;
    }
}

void VariantePanelProView::dismissCGIPicts() {
    full_.reset();
    fullOf_ = -1;
    zoom_.reset();
    zoomOf_ = -1;
    for (auto& c : drawnCopies_) c = tk::Image();
}

const tk::Image* VariantePanelProView::zoomPicture(int width, int height) const {
    const int v = colourway::current();
    if (!gMyData || width <= 0 || height <= 0) return nullptr;
    const tk::Size t = thumbSize();
    // A copy of the working size stands for any larger one.
    const int wantW = std::min(width, int(t.width)), wantH = std::min(height, int(t.height));
    if (zoomOf_ != v || !zoom_ || zoom_->width() != wantW || zoom_->height() != wantH) {
        zoom_.reset();  // its memory goes before the next is had
        zoom_ = render(v, wantW, wantH);
        // A failed rendering leaves -1, so the next call tries again.
        zoomOf_ = zoom_ ? v : -1;
    }
    return zoom_.get();
}

const tk::Image* VariantePanelProView::thumbnail(int v) const {
    if (v < 0 || v >= kVariantCount || !gMyData) return nullptr;
    if (fullOf_ != v) {
        full_.reset();  // its memory goes before the next is had
        full_ = render(v);
        // Set even when rendering failed: null is then returned for v without another attempt
        // until the cache is cleared or another colourway is asked for.
        fullOf_ = v;
    }
    return full_.get();
}

const tk::Image* VariantePanelProView::returnActiveImage() const {
    return gMyData ? thumbnail(colourway::current()) : nullptr;
}

tk::Size VariantePanelProView::thumbSize() const {
    if (!gMyData || gMyData->workWidth <= 0 || gMyData->workHeight <= 0) return {0, 0};
    return {double(gMyData->workWidth), double(gMyData->workHeight)};
}

int VariantePanelProView::shownAt(int i) const {
    const VarianteProController* c = gVarianteProController;
    if (!c || i < 0) return -1;
    const bool all = c->drawAll();
    for (int v = 0, k = 0; v < kVariantCount; ++v) {
        // Colourway 6 is cell column 2, row 1. If just 1, 4 and 6 are selected, k counts those
        // alone: shownAt(2) is 6 and shownAt(3) is -1.
        if (!all && !c->isSelected(int16_t(v % 4), int16_t(v / 4))) continue;
        if (k++ == i) return v;
    }
    return -1;
}

void VariantePanelProView::setRectSize() {
    // Without colourways or a working size fitGrid returns 0 x 0, which draw takes as nothing to
    // show.
    const int n = gVarianteProController ? gVarianteProController->getNtoDraw() : 0;
    const tk::Size t = thumbSize();
    const tk::Rect f = frame();
    const varigeo::Grid g = varigeo::fitGrid(float(f.size.width), float(f.size.height), float(t.width), float(t.height), n);
    nx = g.nx;
    ny = g.ny;
    scale = g.scale;
}

// Relies on nx, ny and scale as setRectSize last stored them, so a point is matched against the
// grid as drawn. The place found is then translated by shownAt, because hidden colourways take no
// cell.
int16_t VariantePanelProView::getVarianteHit(tk::Point p) const {
    const int n = gVarianteProController ? gVarianteProController->getNtoDraw() : 0;
    const tk::Size t = thumbSize();
    const int k = varigeo::gridHit({nx, ny, scale}, float(t.width) * scale, float(t.height) * scale, n, p.x, p.y);
    return static_cast<int16_t>(k < 0 ? -1 : shownAt(k));
}

// A copy is made no larger than the working size.
bool VariantePanelProView::madeAt(const tk::Image& copy, int width, int height) const {
    const tk::Size t = thumbSize();
    // Without the minimum, a copy 100 pixels wide in a cell of 150 would look outdated at every
    // draw and be remade again and again.
    return copy.width() == std::min(width, int(t.width)) && copy.height() == std::min(height, int(t.height));
}

void VariantePanelProView::makeCopies(int n, int width, int height) {
    if (width <= 0 || height <= 0 || !gPinxoraControler) return;
    std::vector<int> wanted;
    for (int i = 0; i < n; ++i) {
        const int v = shownAt(i);
        if (v < 0) break;
        const tk::Image& copy = drawnCopies_[v];
        if (!copy.isNull() && madeAt(copy, width, height)) continue;
        if (!copy.isNull() && !remakeCopies_) continue;  // drawn stretched until the size settles
        wanted.push_back(v);
    }
    if (wanted.empty()) return;
    // Results come back in the order of wanted. Where one is missing the slot stays as it was, and
    // drawnCopy then tries that colourway alone.
    auto made = gPinxoraControler->colorizeSmallAlphaLayerPictsAt(wanted, width, height);
    for (size_t i = 0; i < wanted.size(); ++i)
        if (made[i] && !made[i]->isNull()) drawnCopies_[wanted[i]] = *made[i];
}

// Returns a reference into drawnCopies_, so its content changes when the slot is remade or
// cleared. A cell too small for a picture empties the slot.
const tk::Image& VariantePanelProView::drawnCopy(int v, int width, int height) {
    tk::Image& copy = drawnCopies_[v];
    if (width <= 0 || height <= 0) return copy = tk::Image();
    if (!copy.isNull() && madeAt(copy, width, height)) return copy;
    // While the cells keep changing size (a window being resized), the copy at the old size
    // is drawn scaled; a quarter second after the last change they are made anew.
    if (!copy.isNull() && !remakeCopies_) {
        // Tells draw, once all cells are done, to start or postpone the timer.
        stretched_ = true;
        return copy;
    }
    // Made at the cell's size as it is rendered: no working-size picture is held for it.
    const std::unique_ptr<tk::Image> made = render(v, width, height);
    return copy = made ? *made : tk::Image();
}

void VariantePanelProView::draw(tk::Context& ctx, const tk::Rect& dirty) {
    // print() runs its operation on this same view, so pages arrive here too; they leave before
    // the screen grid and its copies are touched.
    if (!ctx.isDrawingToScreen()) {
        printRect(ctx, dirty);
        return;
    }
    if (!gMyData) return;
    setRectSize();
    const tk::Image checked = tk::Bundle(kPinxoraBundleId).imageResource("checked", "gif");
    const tk::Size t = thumbSize();
    const double cw = t.width * scale, ch = t.height * scale;
    // Also protects the divisions by nx in the loop below.
    if (nx <= 0) return;
    const int n = gVarianteProController ? gVarianteProController->getNtoDraw() : 0;
    // The size must be rounded from the same cw - 4 and ch - 4 as the inset below; otherwise
    // drawnCopy would reject the copies just made.
    makeCopies(n, int(std::lround(cw - 4)), int(std::lround(ch - 4)));
    for (int i = 0; i < n; ++i) {
        const int v = shownAt(i);
        if (v < 0) break;
        // Fills row by row: with nx = 3 and cells of 100 x 80, i = 4 is column 1 of row 1, at
        // (100, 80).
        const tk::Rect cell{(i % nx) * cw, (i / nx) * ch, cw, ch};
        const tk::Rect inset{cell.origin.x + 2, cell.origin.y + 2, cw - 4, ch - 4};
        const tk::Image& copy = drawnCopy(v, int(std::lround(inset.size.width)), int(std::lround(inset.size.height)));
        if (!copy.isNull()) ctx.drawImageUpright(inset, copy);
        if (v == colourway::current()) {
            ctx.setLineWidth(1);
            ctx.setStrokeColor(tk::Color::rgb(0, 0, 1, 0.5));
            ctx.strokeRect({cell.origin.x + 1, cell.origin.y + 1, cw - 2, ch - 2});
        }
        if (state().variantes[v].outputFlag != 0 && !checked.isNull()) {
            // The saved state confines the blend mode to the mark, so the following cells are
            // drawn normally.
            ctx.saveGState();
            ctx.setBlendMode(tk::BlendMode::SourceAtop);
            ctx.drawImageUpright({cell.origin.x + cw - 18, cell.origin.y + 1, 17, 16}, checked);
            ctx.restoreGState();
        }
    }
    // Each draw that had to stretch a copy pushes the timer back: draws at 0, 0.1 and 0.2 seconds
    // lead to remaking at about 0.45. The timer sets remakeCopies_ and requests a draw; that draw
    // remakes the copies, stretches none and so clears the flag in the else branch.
    if (stretched_) {
        stretched_ = false;
        if (!resized_) resized_ = tk::Timer::scheduled(kResizeSettles, [this](tk::Timer&) {
            resized_.reset();
            remakeCopies_ = true;
            setNeedsDisplay();
        });
        else resized_->setFireDate(kResizeSettles);
    } else {
        remakeCopies_ = false;
    }
    if (gVarianteProController) gVarianteProController->setText();
}

void VariantePanelProView::mouseDown(const tk::Event& e) {
    if (!gMyData) return;
    const tk::Point p = e.location;
    const bool shift = (e.modifierFlags & tk::ShiftKey) != 0;
    // Called while the previous colourway is still current, before the click selects another one.
    if (gVarianteProController) gVarianteProController->getText();
    const int16_t v = getVarianteHit(p);
    if (v < 0) return;
    state().currentVariant = v;
    if (shift) {
        if (myZoomView) {
            // A frame is expressed in the superview's coordinates, so this covers the panel as
            // long as both views share a superview.
            myZoomView->setFrame(frame());
            myZoomView->setHidden(false);
            myZoomView->setNeedsDisplay();
        }
    } else if (e.clickCount > 1) {
        uint8_t& flag = state().variantes[v].outputFlag;
        // Any nonzero flag becomes 0, so the result is always 0 or 1.
        flag = flag == 0 ? 1 : 0;
    }
    if (gVarianteProController) gVarianteProController->redraw();
}

void VariantePanelProView::mouseDragged(const tk::Event& e) {
    if (!gMyData) return;
    // The press that began the drag has already made the colourway under the pointer current, so
    // that is the one pictured.
    const std::unique_ptr<tk::Image> t = render(colourway::current(), 128, 128);
    if (!t) return;
    const tk::Point p = e.location;
    tk::BitmapContext small(128, 128, t->colorSpace());
    small.setInterpolationQuality(tk::InterpolationQuality::High);
    small.drawImage({0, 0, 128, 128}, *t);
    tk::Pasteboard& board = tk::Pasteboard::general();
    // Only the type is declared and no colours are written; the drop reads them from the record
    // instead.
    board.declareTypes({tk::kColorPasteboardType});
    // Centres the 128-point image on the pointer. As y grows downward here, its lower left corner
    // is 64 to the left and 64 further down.
    tk::dragImage(*this, small.makeImage(), {p.x - 64, p.y + 64}, p, {0, 0}, board, true);
}

tk::DragOperation VariantePanelProView::draggingEntered(const tk::DraggingInfo& info) {
    // Checks only the type and the allowed operations; the source is checked in
    // prepareForDragOperation.
    if (info.draggingPasteboard().hasType(tk::kColorPasteboardType) && info.draggingSourceOperationMask() != 0)
        return tk::DragOperationCopy;
    return tk::DragOperationNone;
}

// Only a thumbnail dragged from this panel is dropped: a colour from another view carries no
// colour set, and taking the current colourway's for it would overwrite the target's.
bool VariantePanelProView::prepareForDragOperation(const tk::DraggingInfo& info) {
    return info.draggingSource() == this;
}

bool VariantePanelProView::performDragOperation(const tk::DraggingInfo& info) {
    if (!gMyData) return true;
    // Comes before any colour changes, and also runs when the drop then turns out to change
    // nothing.
    if (gProtocolController)
        gProtocolController->setUndoablePosition("!DropChaine!");
    const int16_t t = getVarianteHit(info.locationInView());
    const int c = colourway::current();
    if (t >= 0 && t != c) {
        const bool exchange = (tk::currentModifierFlags() & tk::OptionKey) != 0;
        PinxoraStateRecord& s = state();
        // Both colour tables are changed together so that they stay in step. From 2 to 5, a plain
        // drop overwrites the colours of 5, while with Option the two trade theirs. Names, texts
        // and output flags stay with their colourway.
        for (int k = 0; k < colorRows(); ++k) {
            if (exchange) {
                std::swap(s.variantColors.at(t, k), s.variantColors.at(c, k));
                std::swap(s.renderedColors.at(t, k), s.renderedColors.at(c, k));
            } else {
                s.variantColors.at(t, k) = s.variantColors.at(c, k);
                s.renderedColors.at(t, k) = s.renderedColors.at(c, k);
            }
        }
        // The source's colours change only in an exchange; after a copy its pictures are still
        // valid.
        if (exchange) renderThumbnail(c);
        renderThumbnail(t);
        s.currentVariant = t;
        if (gVarianteProController) gVarianteProController->redraw();
    }
    return true;
}

bool VariantePanelProView::print(std::string* error) {
    auto op = tk::PrintOperation::printOperationWithView(*this);
    const bool printed = op->runOperation();
    // Copied whether or not printing succeeded, so the return value is what tells failure.
    if (error) *error = op->error();
    return printed;
}
