#include "IteranaProxy.h"

#include <algorithm>
#include <cmath>

#include <pisupport/AutoSuite.h>
#include <toolkit/Events.h>
#include <toolkit/Graphics.h>

#include "Iterana.h"
#include "IteranaControler.h"
#include "IteranaProxyGeometry.h"

namespace iterana {

namespace {

const tk::Color kSelectedFrame{1, 0, 0, 0.7};
const tk::Color kCellFrame{0, 1, 1, 0.7};
const tk::Color kDragToken{0.5, 0.1, 0.9, 1.0};

RapportCell* selectedCell(RapportRecord& r) {
    const int h = r.selectedH, v = r.selectedV;
    if (h < 0 || v < 0 || h >= kMaxRepeats || v >= kMaxRepeats) return nullptr;
    return &r.cells[h][v];
}

// The motif the cells are drawn from in this redraw. Drawing a large motif into every small
// cell resamples the whole picture 484 times and aliases; one copy halved down to about
// twice the largest cell is made first and every cell is drawn from it. Nothing of it
// outlives the redraw.
tk::Image motifForCells(const tk::Image& motif, double needW, double needH) {
    tk::Image m = motif;
    while (m.width() > 2 * needW + 2 && m.height() > 2 * needH + 2 && m.width() >= 4 && m.height() >= 4) {
        const int w = m.width() / 2, h = m.height() / 2;
        tk::BitmapContext half(w, h);
        if (!half.isValid()) break;
        half.drawImage({0, 0, double(w), double(h)}, m);
        tk::Image next = half.makeImage();
        if (next.isNull()) break;
        m = next;
    }
    return m;
}

// The tile into a bitmap context as large as the drawn area.
void drawTile(tk::Context& g, const RapportRecord& r, const proxy::Layout& l) {
    const double aw = l.aw, ah = l.ah;
    g.setFillColor(tk::Color::white());
    g.fillRect({0, 0, aw, ah});
    g.setStrokeColor(tk::Color{0, 1, 1, 1});
    g.strokeRect({0, 0, aw, ah});

    const tk::Image* proxyImage = r.proxyImage.get();
    tk::Image motif;
    if (proxyImage && !proxyImage->isNull()) {
        double most = 1;
        for (int h = 0; h < l.nH; ++h)
            for (int v = 0; v < l.nV; ++v)
                if (r.cells[h][v].active) most = std::max(most, double(r.cells[h][v].scale));
        most = std::min(most, 8.0);
        motif = motifForCells(*proxyImage, l.cw * most, l.ch * most);
    }
    const tk::Rect cell = proxy::cellRect(l);
    const int selH = r.selectedH, selV = r.selectedV;
    for (int k = -1; k <= l.nV; ++k)
        for (int j = -1; j <= l.nH; ++j) {
            const proxy::DrawnCell at = proxy::drawnCell(r, l, j, k);
            const RapportCell& c = r.cells[at.h][at.v];
            const proxy::Affine m = proxy::cellTransform(c, at);
            g.saveGState();
            g.concat(m.a, m.b, m.c, m.d, m.tx, m.ty);
            if (c.active && !motif.isNull()) g.drawImage(cell, motif);
            g.setStrokeColor(at.h == selH && at.v == selV ? kSelectedFrame : kCellFrame);
            g.strokeRect(cell);
            if (j == selH && k == selV)
                for (double x : {cell.minX(), cell.maxX()})
                    for (double y : {cell.minY(), cell.maxY()}) g.strokeRect({x - 2, y - 2, 4, 4});
            g.strokeRect({-10, -10, 20, 20});
            g.restoreGState();
        }
}

}  // namespace

IteranaProxy::IteranaProxy(const tk::Rect& frame) : tk::View(frame) {
    registerForDraggedTypes({tk::kColorPasteboardType});
}

IteranaProxy::~IteranaProxy() = default;

void IteranaProxy::draw(tk::Context& ctx, const tk::Rect&) {
    RapportRecord* rec = gData;
    if (!rec) return;
    RapportRecord& r = *rec;
    // A size of 0 or less stands for motif × count; the preview stores it.
    if (!(r.patternWidth > 0)) r.patternWidth = r.motifWidth * r.repeatCountH;
    if (!(r.patternHeight > 0)) r.patternHeight = r.motifHeight * r.repeatCountV;

    const tk::Rect b = bounds();
    const proxy::Layout l = proxy::drawLayout(r, b.size);
    auto frameAlone = [&] {
        ctx.setFillColor(tk::Color::white());
        ctx.fillRect({0, 0, double(l.aw), double(l.ah)});
        ctx.setStrokeColor(tk::Color{0, 1, 1, 1});
        ctx.strokeRect({0, 0, double(l.aw), double(l.ah)});
    };
    if (!l.valid()) return;
    const uint64_t bytes = uint64_t(l.aw) * uint64_t(l.ah) * 4;
    if (bytes > UINT32_MAX) return frameAlone();

    // The bitmap's memory is the host's, asked for and given back within this redraw.
    AutoSuite<PSBufferSuite1> buffers(kPSBufferSuite, kPSBufferSuiteVersion1);
    Ptr memory = nullptr;
    try {
        uint32_t size = static_cast<uint32_t>(bytes);
        memory = buffers->New(&size, static_cast<uint32_t>(bytes));
        if (memory && size < bytes) buffers->Dispose(&memory);
    } catch (...) {
        memory = nullptr;
    }
    if (!memory) return frameAlone();
    {
        tk::BitmapContext bitmap(memory, l.aw, l.ah, size_t(l.aw) * 4, tk::ColorSpace::deviceRGB());
        if (bitmap.isValid()) {
            drawTile(bitmap, r, l);
            const tk::Image tile = bitmap.makeImage();
            ctx.saveGState();
            ctx.setAlpha(1);
            ctx.setBlendMode(tk::BlendMode::Normal);
            ctx.drawImage({0, 0, double(l.aw), double(l.ah)}, tile);
            ctx.restoreGState();
        } else {
            frameAlone();
        }
    }
    try {
        buffers->Dispose(&memory);
    } catch (...) {
    }
}

// ---- hit tests and handles

void IteranaProxy::GetSelectedCell(tk::Point p) {
    if (!gData) return;
    if (const auto c = proxy::cellAt(*gData, bounds().size, p)) {
        gData->selectedH = static_cast<int16_t>(c->h);
        gData->selectedV = static_cast<int16_t>(c->v);
    }
}

bool IteranaProxy::GetDropCell(tk::Point p, int* h, int* v) const {
    if (!gData) return false;
    const auto c = proxy::cellAt(*gData, bounds().size, p);
    if (!c) return false;
    if (h) *h = c->h;
    if (v) *v = c->v;
    return true;
}

void IteranaProxy::SetCommandFields() {
    if (gData) proxy::setCommandFields(*gData, bounds().size);
}

int16_t IteranaProxy::isInScaleRot(tk::Point p) const {
    return gData ? static_cast<int16_t>(proxy::cornerAt(*gData, p)) : int16_t(-1);
}

void IteranaProxy::SetDeplacement(tk::Point from, tk::Point to, float* dx, float* dy) const {
    const tk::Point d = gData ? proxy::deplacement(*gData, bounds().size, from, to) : tk::Point{};
    if (dx) *dx = static_cast<float>(d.x);
    if (dy) *dy = static_cast<float>(d.y);
}

float IteranaProxy::GeScaleFactor(tk::Point from, tk::Point to) {
    if (!gData) return 0;
    const auto f = proxy::scaleFactor(*gData, bounds().size, from, to);
    if (!f) return 0;
    if (gIteranaControler) gIteranaControler->setScaleValue(double(*f) * 100);
    return *f;
}

float IteranaProxy::GetAngle(tk::Point from, tk::Point to) {
    if (!gData) return 0;
    const float angle = proxy::unsignedAngle(*gData, bounds().size, from, to);
    if (gIteranaControler) gIteranaControler->setRotationValue(angle);
    const tk::Point c = proxy::selectedCentre(*gData, bounds().size);
    return IsQuadrant(from, to, float(c.x), float(c.y)) ? angle : -angle;
}

bool IteranaProxy::IsQuadrant(tk::Point a, tk::Point b, float cx, float cy) const { return proxy::isQuadrant(a, b, cx, cy); }

// ---- mouse

void IteranaProxy::mouseDown(const tk::Event& e) {
    dragged_ = false;
    RapportRecord* r = gData;
    if (!r) return;
    const tk::Point p = e.locationIn(*this);
    // Every press is a step, plain selection clicks included.
    if (gIteranaControler) gIteranaControler->takeUndoStep();
    if (e.clickCount >= 2) {
        // The first click of the two has selected the cell under the pointer.
        if (RapportCell* c = selectedCell(*r)) c->active = c->active == 0 ? 1 : 0;
    } else if (proxy::inCentreHandle(*r, p)) {
        offsetDrag(p);
    } else if (isInScaleRot(p) < 0) {
        GetSelectedCell(p);
        SetCommandFields();
        if (gIteranaControler) gIteranaControler->setRotScale();
    } else {
        cornerDrag(p);
    }
    setNeedsDisplay();
}

void IteranaProxy::offsetDrag(tk::Point p) {
    RapportRecord& r = *gData;
    const float offsetH0 = r.offsetH, offsetV0 = r.offsetV;
    for (;;) {
        const auto ev = tk::nextEvent(tk::LeftMouseUpMask | tk::LeftMouseDraggedMask);
        if (!ev) return;
        tk::Point q = ev->locationIn(*this);
        if (ev->has(tk::OptionKey)) q.y = p.y;
        if (ev->has(tk::ControlKey)) q.x = p.x;
        if (q != p && gData) {
            proxy::dragOffsets(*gData, bounds().size, offsetH0, offsetV0, p, q);
            if (IteranaControler* c = gIteranaControler) {
                c->setDecalV(double(gData->offsetV) * 100 / gData->motifHeight);
                c->VerifDropdDown(2);
                c->setDecalH(double(gData->offsetH) * 100 / gData->motifWidth);
                c->VerifDropdDown(1);
            }
            display();
        }
        if (ev->type == tk::EventType::LeftMouseUp) return;
    }
}

void IteranaProxy::cornerDrag(tk::Point p) {
    RapportCell* cell = selectedCell(*gData);
    if (!cell) return;
    const float rotation0 = static_cast<float>(double(cell->rotation));
    const float scale0 = cell->scale;
    tk::Point last = p;
    for (;;) {
        const auto ev = tk::nextEvent(tk::LeftMouseUpMask | tk::LeftMouseDraggedMask);
        if (!ev) return;
        const tk::Point q = ev->locationIn(*this);
        if (q != last && gData) {
            last = q;
            if (!ev->has(tk::OptionKey)) {
                // A pointer on the cell's centre gives no factor: the scale stays as it is.
                if (const float f = GeScaleFactor(p, q); f > 0) cell->scale = proxy::boundedScale(double(f) * scale0);
            }
            if (!ev->has(tk::ControlKey)) cell->rotation = double(GetAngle(p, q) + rotation0);
            display();
        }
        if (ev->type == tk::EventType::LeftMouseUp) return;
    }
}

// ---- cell drag and drop

tk::Image IteranaProxy::dragImageOfSelectedCell() const {
    tk::BitmapContext g(kDragSide, kDragSide, tk::ColorSpace::deviceRGB());
    if (!g.isValid()) return {};
    const RapportRecord* r = gData;
    const RapportCell* cell = r ? selectedCell(*const_cast<RapportRecord*>(r)) : nullptr;
    const tk::Image* motif = r ? r->proxyImage.get() : nullptr;
    if (cell && cell->active && motif && !motif->isNull() && r->motifWidth > 0 && r->motifHeight > 0) {
        // The motif's diagonal spans the image, so that no turn leaves it.
        const double f = kDragSide / std::hypot(double(r->motifWidth), double(r->motifHeight));
        const double w = r->motifWidth * f, h = r->motifHeight * f;
        g.translate(kDragSide / 2.0, kDragSide / 2.0);
        g.rotate(-double(cell->rotation));  // clockwise on screen
        g.scale(cell->mirrorB ? -1 : 1, cell->mirrorA ? -1 : 1);
        g.drawImage({-w / 2, -h / 2, w, h}, *motif);
        g.setStrokeColor(tk::Color{1, 0, 0, 1});
        g.strokeRect({-w / 2, -h / 2, w, h});
    }
    return g.makeImage();
}

void IteranaProxy::mouseDragged(const tk::Event& e) {
    // One drag per press.
    if (dragged_ || !gData) return;
    dragged_ = true;
    const tk::Image image = dragImageOfSelectedCell();
    if (image.isNull()) return;
    // The drag's own pasteboard: the token says a cell is coming; the clipboard is left alone.
    tk::Pasteboard board;
    board.declareTypes({tk::kColorPasteboardType});
    board.writeColor(kDragToken);
    const tk::Point p = e.locationIn(*this);
    tk::dragImage(*this, image, {p.x - kDragSide / 2.0, p.y - kDragSide / 2.0}, {0, 0}, e, board, true);
}

tk::DragOperation IteranaProxy::draggingEntered(const tk::DraggingInfo& info) {
    if (info.draggingPasteboard().hasType(tk::kColorPasteboardType) &&
        (info.draggingSourceOperationMask() & tk::DragOperationEvery) != 0)
        return tk::DragOperationCopy;
    return tk::DragOperationNone;
}

bool IteranaProxy::performDragOperation(const tk::DraggingInfo& info) {
    RapportRecord* r = gData;
    if (!r) return false;
    if (gIteranaControler) gIteranaControler->takeUndoStep();
    int h = 0, v = 0;
    const RapportCell* from = selectedCell(*r);
    // Any colour dropped copies the selected cell; outside the cells nothing happens.
    if (info.draggingPasteboard().hasType(tk::kColorPasteboardType) && from && GetDropCell(info.locationInView(), &h, &v)) {
        RapportCell& to = r->cells[h][v];
        to.active = from->active;
        to.rotation = double(from->rotation);
        to.mirrorA = from->mirrorA;
        to.mirrorB = from->mirrorB;
        to.scale = float(from->scale);
        setNeedsDisplay();
    }
    return true;
}

}  // namespace iterana
