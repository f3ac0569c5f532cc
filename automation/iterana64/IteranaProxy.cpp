#include "IteranaProxy.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <foundation/Sizes.h>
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

bool selectedInGrid(const RapportRecord& r) {
    const int h = r.selectedH, v = r.selectedV;
    return h >= 0 && v >= 0 && h < kMaxRepeats && v < kMaxRepeats;
}
RapportCell* selectedCell(RapportRecord& r) { return selectedInGrid(r) ? &r.cells[r.selectedH][r.selectedV] : nullptr; }
const RapportCell* selectedCell(const RapportRecord& r) {
    return selectedInGrid(r) ? &r.cells[r.selectedH][r.selectedV] : nullptr;
}

// Premultiplied RGBA, top row first.
struct Pixmap {
    const uint8_t* bytes = nullptr;
    int w = 0, h = 0;
    size_t bpr = 0;
    std::vector<uint8_t> own;
};

// The motif the cells are drawn from in this redraw: at most twice the largest cell, each
// pixel the mean of a few samples spread over the part of the motif it stands for. Drawing
// a large motif into 484 small turned cells resamples it at every cell and aliases;
// nothing of this copy outlives the redraw.
Pixmap motifForCells(const tk::Image& motif, double needW, double needH) {
    Pixmap p;
    const uint8_t* src = motif.bytes();
    const int sw = motif.width(), sh = motif.height();
    const size_t sbpr = motif.bytesPerRow();
    if (!src || sw <= 0 || sh <= 0) return p;
    auto target = [](double need, int have) {
        return std::clamp(static_cast<int>(std::min(std::ceil(2 * need), double(have))), 1, have);
    };
    const int w = target(needW, sw), h = target(needH, sh);
    if (w == sw && h == sh) {
        p.bytes = src, p.w = sw, p.h = sh, p.bpr = sbpr;
        return p;
    }
    const double fx = double(sw) / w, fy = double(sh) / h;
    const int nx = std::clamp(int(std::ceil(fx)), 1, 6), ny = std::clamp(int(std::ceil(fy)), 1, 6);
    std::vector<int> xs(fdn::sizeOf(w, nx).saturated()), ys(fdn::sizeOf(h, ny).saturated());
    for (int x = 0; x < w; ++x)
        for (int i = 0; i < nx; ++i) xs[size_t(x) * nx + i] = std::min(sw - 1, int((x + (i + 0.5) / nx) * fx));
    for (int y = 0; y < h; ++y)
        for (int j = 0; j < ny; ++j) ys[size_t(y) * ny + j] = std::min(sh - 1, int((y + (j + 0.5) / ny) * fy));
    p.own.resize(fdn::sizeOf(w, h, 4).saturated());
    const unsigned n = unsigned(nx * ny);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < ny; ++j) {
                const uint8_t* row = src + size_t(ys[size_t(y) * ny + j]) * sbpr;
                for (int i = 0; i < nx; ++i) {
                    const uint8_t* q = row + size_t(xs[size_t(x) * nx + i]) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += q[c];
                }
            }
            uint8_t* o = &p.own[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 4; ++c) o[c] = uint8_t((sum[c] + n / 2) / n);
        }
    p.bytes = p.own.data(), p.w = w, p.h = h, p.bpr = size_t(w) * 4;
    return p;
}

// A cell's motif (u right, v down) onto the device (X right, Y down, dh rows):
// X = A u + B v + E, Y = C u + D v + F. Empty when the cell has no area.
struct CellMap {
    double A = 0, B = 0, C = 0, D = 0, E = 0, F = 0, det = 0;
    bool valid() const { return std::fabs(det) > 1e-12 && std::isfinite(det); }
    // The motif sample (centres at whole numbers) under the device pixel's centre.
    void motifAt(double X, double Y, double& u, double& v) const {
        const double x = X + 0.5 - E, y = Y + 0.5 - F;
        u = (D * x - B * y) / det - 0.5, v = (A * y - C * x) / det - 0.5;
    }
};
CellMap cellMap(const Pixmap& src, const proxy::Affine& m, const tk::Rect& r, int dh) {
    CellMap c;
    if (!src.bytes || r.isEmpty()) return c;
    const double kx = r.width() / src.w, ky = r.height() / src.h;
    c.A = m.a * kx, c.B = -m.c * ky, c.E = m.a * r.minX() + m.c * r.maxY() + m.tx;
    c.C = -m.b * kx, c.D = m.d * ky, c.F = dh - (m.b * r.minX() + m.d * r.maxY() + m.ty);
    c.det = c.A * c.D - c.B * c.C;
    return c;
}

// The device pixels the cell's motif may touch, held inside the bitmap as doubles before they
// become ints (a cell scaled or moved far beyond the view stays inside int range); false
// when none.
bool deviceBounds(const Pixmap& src, const CellMap& c, int dw, int dh, int& ix0, int& iy0, int& ix1, int& iy1) {
    if (!c.valid()) return false;
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (double u : {0.0, double(src.w)})
        for (double v : {0.0, double(src.h)}) {
            const double X = c.A * u + c.B * v + c.E, Y = c.C * u + c.D * v + c.F;
            x0 = std::min(x0, X), x1 = std::max(x1, X), y0 = std::min(y0, Y), y1 = std::max(y1, Y);
        }
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return false;
    auto within = [](double v, int n) { return int(std::clamp(v, 0.0, double(n))); };
    ix0 = within(std::floor(x0) - 1, dw), ix1 = within(std::ceil(x1) + 1, dw);
    iy0 = within(std::floor(y0) - 1, dh), iy1 = within(std::ceil(y1) + 1, dh);
    return ix0 < ix1 && iy0 < iy1;
}

// The motif samples (as u0..u1 × v0..v1) under the device pixels x0..x1 × y0..y1, ends
// excluded.
void motifRegion(const CellMap& c, int x0, int y0, int x1, int y1, double& u0, double& v0, double& u1, double& v1) {
    u0 = v0 = INFINITY, u1 = v1 = -INFINITY;
    for (double X : {double(x0), double(x1 - 1)})
        for (double Y : {double(y0), double(y1 - 1)}) {
            double u, v;
            c.motifAt(X, Y, u, v);
            u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
        }
}
// Whether every sample of the motif in columns x0..x1 and rows y0..y1 (ends included) has
// the alpha `alpha`; a part of many samples is not looked into (false).
bool allAlpha(const Pixmap& src, int x0, int y0, int x1, int y1, uint8_t alpha) {
    if (double(x1 - x0 + 1) * double(y1 - y0 + 1) > 1024) return false;
    for (int y = y0; y <= y1; ++y) {
        const uint8_t* row = src.bytes + size_t(y) * src.bpr;
        for (int x = x0; x <= x1; ++x)
            if (row[size_t(x) * 4 + 3] != alpha) return false;
    }
    return true;
}

// True when the cell's motif covers the device pixels x0..x1 × y0..y1 (ends excluded)
// opaquely: whatever was drawn there before is hidden. A cell scaled far beyond the view
// shows a small part of its motif there, so only that part's samples are looked at.
bool coversPixels(const Pixmap& src, const CellMap& c, int x0, int y0, int x1, int y1) {
    if (!src.bytes || !c.valid() || x0 >= x1 || y0 >= y1) return false;
    double u0, v0, u1, v1;
    motifRegion(c, x0, y0, x1, y1, u0, v0, u1, v1);
    // Every pixel then takes its four samples from inside the motif.
    if (!(u0 >= 0 && v0 >= 0 && u1 < src.w - 1 && v1 < src.h - 1)) return false;
    return allAlpha(src, int(u0), int(v0), int(u1) + 1, int(v1) + 1, 255);
}
// True when the cell draws nothing in those pixels: its samples there are all clear.
bool clearInPixels(const Pixmap& src, const CellMap& c, int x0, int y0, int x1, int y1) {
    if (!src.bytes || !c.valid() || x0 >= x1 || y0 >= y1) return true;
    double u0, v0, u1, v1;
    motifRegion(c, x0, y0, x1, y1, u0, v0, u1, v1);
    if (!(u1 > -1 && v1 > -1 && u0 < src.w && v0 < src.h)) return true;  // beside the motif
    const int sx0 = std::max(0, int(std::floor(u0))), sy0 = std::max(0, int(std::floor(v0)));
    const int sx1 = std::min(src.w - 1, int(std::floor(u1)) + 1), sy1 = std::min(src.h - 1, int(std::floor(v1)) + 1);
    return allAlpha(src, sx0, sy0, sx1, sy1, 0);
}

// The motif into one cell, inside the device pixels x0..x1 × y0..y1 of the clip: `r` in the
// cell's coordinates (the motif's top row at its top), `m` from the cell into the view
// (y-up), onto premultiplied pixels whose top row is the view's top. Bilinear, the motif's
// outside transparent (so edges are smooth), drawn over.
void drawCellImage(uint8_t* dst, int dw, int dh, size_t dbpr, const Pixmap& src, const CellMap& map, int cx0, int cy0, int cx1,
                   int cy1) {
    int ix0, iy0, ix1, iy1;
    if (!deviceBounds(src, map, dw, dh, ix0, iy0, ix1, iy1)) return;
    ix0 = std::max(ix0, cx0), iy0 = std::max(iy0, cy0), ix1 = std::min(ix1, cx1), iy1 = std::min(iy1, cy1);
    if (ix0 >= ix1 || iy0 >= iy1) return;
    const double A = map.A, B = map.B, C = map.C, D = map.D, E = map.E, F = map.F, det = map.det;
    const double iA = D / det, iB = -B / det, iC = -C / det, iD = A / det;
    const int W = src.w, H = src.h;
    auto texel = [&](int x, int y) -> const uint8_t* {
        static const uint8_t clear[4] = {0, 0, 0, 0};
        if (x < 0 || y < 0 || x >= W || y >= H) return clear;
        return src.bytes + size_t(y) * src.bpr + size_t(x) * 4;
    };
    for (int Y = iy0; Y < iy1; ++Y) {
        uint8_t* row = dst + size_t(Y) * dbpr;
        const double dy = Y + 0.5 - F;
        // u and v run linearly along the row: keep the part where they touch the motif.
        const double u0 = iA * (ix0 + 0.5 - E) + iB * dy - 0.5, v0 = iC * (ix0 + 0.5 - E) + iD * dy - 0.5;
        double lo = ix0, hi = ix1;
        auto narrow = [&](double start, double step, double min, double max) {
            if (step == 0) {
                if (!(start > min && start < max)) hi = lo;
                return;
            }
            double a = ix0 + (min - start) / step, b = ix0 + (max - start) / step;
            if (a > b) std::swap(a, b);
            lo = std::max(lo, std::floor(a)), hi = std::min(hi, std::ceil(b) + 1);
        };
        narrow(u0, iA, -1, W);
        narrow(v0, iC, -1, H);
        // A near-zero step puts the crossings far outside the row (or the span is empty):
        // only a span inside the row becomes ints.
        if (!(lo < hi)) continue;
        for (int X = int(lo); X < int(hi); ++X) {
            const double u = u0 + iA * (X - ix0), v = v0 + iC * (X - ix0);
            if (u <= -1 || v <= -1 || u >= W || v >= H) continue;
            const double fu = std::floor(u), fv = std::floor(v);
            const int tx = int(fu), ty = int(fv);
            const float wu = float(u - fu), wv = float(v - fv);
            const uint8_t *p00, *p10, *p01, *p11;
            if (tx >= 0 && ty >= 0 && tx + 1 < W && ty + 1 < H) {
                p00 = src.bytes + size_t(ty) * src.bpr + size_t(tx) * 4;
                p10 = p00 + 4, p01 = p00 + src.bpr, p11 = p01 + 4;
            } else {
                p00 = texel(tx, ty), p10 = texel(tx + 1, ty), p01 = texel(tx, ty + 1), p11 = texel(tx + 1, ty + 1);
            }
            const float w00 = (1 - wu) * (1 - wv), w10 = wu * (1 - wv), w01 = (1 - wu) * wv, w11 = wu * wv;
            const float alpha = p00[3] * w00 + p10[3] * w10 + p01[3] * w01 + p11[3] * w11;
            if (alpha < 0.5f) continue;
            uint8_t* d = row + size_t(X) * 4;
            const float keep = 1 - alpha / 255;
            for (int c = 0; c < 3; ++c) {
                const float sc = p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11;
                d[c] = uint8_t(std::min(255.0f, sc + d[c] * keep + 0.5f));
            }
            d[3] = uint8_t(std::min(255.0f, alpha + d[3] * keep + 0.5f));
        }
    }
}

// The tile into the bitmap over `pixels`, as large as the drawn area.
void drawTile(tk::Context& g, uint8_t* pixels, const RapportRecord& r, const proxy::Layout& l) {
    const double aw = l.aw, ah = l.ah;
    g.setFillColor(tk::Color::white());
    g.fillRect({0, 0, aw, ah});
    g.setStrokeColor(tk::Color{0, 1, 1, 1});
    g.strokeRect({0, 0, aw, ah});

    const tk::Image* proxyImage = r.proxyImage.get();
    Pixmap motif;
    if (proxyImage && !proxyImage->isNull()) {
        double most = 1;
        for (int h = 0; h < l.nH; ++h)
            for (int v = 0; v < l.nV; ++v)
                if (r.cells[h][v].active) most = std::max(most, double(r.cells[h][v].scale));
        most = std::min(most, 8.0);
        motif = motifForCells(*proxyImage, l.cw * most, l.ch * most);
    }
    const tk::Rect cell = proxy::cellRect(l);
    // Only what is visible is drawn: the bitmap in blocks, each drawn from the last cell whose
    // motif covers it opaquely, and by no cell whose motif is clear there (a 20 × 20 grid
    // scaled by 100 would otherwise fill the whole bitmap 484 times). What a cell would draw
    // before the covering one is overwritten whole.
    constexpr int kBlock = 32;
    const int blocksX = (l.aw + kBlock - 1) / kBlock, blocksY = (l.ah + kBlock - 1) / kBlock;
    std::vector<int> from(fdn::sizeOf(blocksX, blocksY).saturated(), 0);
    int index = 0;
    for (int k = -1; k <= l.nV; ++k)
        for (int j = -1; j <= l.nH; ++j, ++index) {
            const proxy::DrawnCell at = proxy::drawnCell(r, l, j, k);
            const RapportCell& c = r.cells[at.h][at.v];
            const CellMap map = cellMap(motif, proxy::cellTransform(c, at), cell, l.ah);
            int x0, y0, x1, y1;
            if (!c.active || !deviceBounds(motif, map, l.aw, l.ah, x0, y0, x1, y1)) continue;
            for (int by = y0 / kBlock; by * kBlock < y1; ++by)
                for (int bx = x0 / kBlock; bx * kBlock < x1; ++bx)
                    if (coversPixels(motif, map, bx * kBlock, by * kBlock, std::min(l.aw, (bx + 1) * kBlock),
                                     std::min(l.ah, (by + 1) * kBlock)))
                        from[size_t(by) * blocksX + bx] = index;
        }
    const int first = from.empty() ? 0 : *std::min_element(from.begin(), from.end());
    // One-pixel frames drawn crisp: antialiased strokes cost the toolkit several times more.
    g.setShouldAntialias(false);
    const int selH = r.selectedH, selV = r.selectedV;
    index = 0;
    for (int k = -1; k <= l.nV; ++k)
        for (int j = -1; j <= l.nH; ++j) {
            const int self = index++;
            if (self < first) continue;  // hidden everywhere, its frame too
            const proxy::DrawnCell at = proxy::drawnCell(r, l, j, k);
            const RapportCell& c = r.cells[at.h][at.v];
            const proxy::Affine m = proxy::cellTransform(c, at);
            const CellMap map = cellMap(motif, m, cell, l.ah);
            int x0, y0, x1, y1;
            if (c.active && deviceBounds(motif, map, l.aw, l.ah, x0, y0, x1, y1))
                for (int by = y0 / kBlock; by * kBlock < y1; ++by)
                    for (int bx = x0 / kBlock; bx * kBlock < x1;) {
                        // A run of the blocks of this row where the cell is not hidden.
                        int end = bx;
                        while (end * kBlock < x1 && from[size_t(by) * blocksX + end] <= self &&
                               !clearInPixels(motif, map, end * kBlock, by * kBlock, std::min(l.aw, (end + 1) * kBlock),
                                              std::min(l.ah, (by + 1) * kBlock)))
                            ++end;
                        if (end > bx)
                            drawCellImage(pixels, l.aw, l.ah, size_t(l.aw) * 4, motif, map, bx * kBlock, by * kBlock,
                                          std::min(l.aw, end * kBlock), std::min(l.ah, (by + 1) * kBlock));
                        bx = end + 1;
                    }
            g.saveGState();
            g.concat(m.a, m.b, m.c, m.d, m.tx, m.ty);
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
            drawTile(bitmap, reinterpret_cast<uint8_t*>(memory), r, l);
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
    const RapportCell* cell = r ? selectedCell(*r) : nullptr;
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
