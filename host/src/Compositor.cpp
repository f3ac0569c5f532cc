// The composite of a document's layers with their groups, made in row bands on the workers.
#include "host/Document.h"

#include "HostInternal.h"
#include "Samples.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace host {

namespace {
using BlendFn = double (*)(double cb, double cs);
double bNormal(double, double s) { return s; }
double bMultiply(double b, double s) { return b * s; }
double bScreen(double b, double s) { return b + s - b * s; }
double bHard(double b, double s) { return s <= 0.5 ? bMultiply(b, 2 * s) : bScreen(b, 2 * s - 1); }
double bOverlay(double b, double s) { return bHard(s, b); }
double bDarken(double b, double s) { return std::min(b, s); }
double bLighten(double b, double s) { return std::max(b, s); }
double bDodge(double b, double s) { return b <= 0 ? 0 : s >= 1 ? 1 : std::min(1.0, b / (1 - s)); }
double bBurn(double b, double s) { return b >= 1 ? 1 : s <= 0 ? 0 : 1 - std::min(1.0, (1 - b) / s); }
double bSoft(double b, double s) {
    if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
    const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
    return b + (2 * s - 1) * (d - b);
}
double bDifference(double b, double s) { return std::fabs(b - s); }
double bExclusion(double b, double s) { return b + s - 2 * b * s; }

BlendFn blendFor(PIType key) {
    switch (key) {
    case PIFourCC('M', 'l', 't', 'p'): return bMultiply;
    case PIFourCC('S', 'c', 'r', 'n'): return bScreen;
    case PIFourCC('O', 'v', 'r', 'l'): return bOverlay;
    case PIFourCC('D', 'r', 'k', 'n'): return bDarken;
    case PIFourCC('L', 'g', 'h', 'n'): return bLighten;
    case PIFourCC('C', 'D', 'd', 'g'): return bDodge;
    case PIFourCC('C', 'B', 'r', 'n'): return bBurn;
    case PIFourCC('S', 'f', 't', 'L'): return bSoft;
    case PIFourCC('H', 'r', 'd', 'L'): return bHard;
    case PIFourCC('D', 'f', 'r', 'n'): return bDifference;
    case PIFourCC('X', 'c', 'l', 'u'): return bExclusion;
    default: return bNormal;
    }
}
}  // namespace

bool planeIsFull(const Channel& c) {
    const size_t n = static_cast<size_t>(c.width) * c.height;
    const uint8_t* p = c.data.data();
    switch (c.depth) {
    case 8: {
        unsigned all = 255;
        for (size_t i = 0; i < n; ++i) all &= p[i];
        return all == 255;
    }
    case 16:
        for (size_t i = 0; i < n; ++i) {
            uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            if (v < 32768) return false;
        }
        return true;
    default:
        for (size_t i = 0; i < n; ++i) {
            float f;
            std::memcpy(&f, p + 4 * i, 4);
            if (f < 1.0f) return false;
        }
        return true;
    }
}

// One plain layer over the whole canvas is its own composite, exactly (colours under zero
// alpha included).
bool isOwnComposite(const Document& d) {
    if (d.layers.size() != 1) return false;
    const Layer& l = d.layers[0];
    return d.shown(l) && d.groupOpacity(l) >= 1.0 && l.pixelBased && l.opacity == 255 && l.fillOpacity == 255 && l.bounds.left == 0 &&
           l.bounds.top == 0 && l.width() == d.width && l.height() == d.height &&
           static_cast<int>(l.color.size()) == d.channelsPerLayer();
}

CompositeView compositeView(const Document& doc) {
    CompositeView v;
    if (isOwnComposite(doc)) {
        const Layer& l = doc.layers[0];
        for (const Channel& c : l.color) v.color.push_back(&c);
        v.opaque = !l.transparency || planeIsFull(*l.transparency);
        if (!v.opaque) v.alpha = &*l.transparency;
        return v;
    }
    v.made = doc.composite();
    for (const Channel& c : v.made->color) v.color.push_back(&c);
    v.opaque = v.made->opaque;
    v.alpha = &v.made->alpha;
    return v;
}

namespace {
// A source pixel (colour c is cs(c), alpha as > 0) blended over the backdrop pixel px
// (n colours, then alpha): the one formula of layers and of isolated groups.
template <bool Normal, class Colour>
inline void overPixel(double* px, int n, double as, BlendFn blend, Colour cs) {
    const double ab = px[n];
    const double ar = as + ab * (1 - as);
    for (int c = 0; c < n; ++c) {
        const double s = cs(c), cb = px[c];
        const double mixed = (1 - ab) * s + ab * (Normal ? s : blend(cb, s));
        px[c] = ((1 - as) * ab * cb + as * mixed) / ar;
    }
    px[n] = ar;
}

// Layer `l` drawn over the backdrop on the document rectangle `r` (inside the layer's bounds):
// `px0` is the backdrop's pixel at (r.left, r.top), n + 1 doubles a pixel (colours not
// premultiplied, then alpha), `pitch` doubles from one of its rows to the next.
template <int Depth, bool Normal>
void drawLayerRows(const Layer& l, double o, BlendFn blend, int n, const VRect& r, double* px0, size_t pitch) {
    std::vector<const uint8_t*> cr(static_cast<size_t>(n));
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const int32_t ly = y - l.bounds.top;
        for (int c = 0; c < n; ++c) cr[static_cast<size_t>(c)] = l.color[c].row(ly);
        const uint8_t* tr = l.transparency ? l.transparency->row(ly) : nullptr;
        double* px = px0 + static_cast<size_t>(y - r.top) * pitch;
        for (int32_t x = r.left; x < r.right; ++x, px += n + 1) {
            const int32_t lx = x - l.bounds.left;
            const double as = o * (tr ? std::clamp(unitAt<Depth>(tr, lx), 0.0, 1.0) : 1.0);
            if (as <= 0) continue;
            if constexpr (Normal && Depth != 32) {
                // An opaque sample over nothing or over opaque: the formula gives the sample
                // itself, exactly (every term finite), and alpha 1.
                if (as == 1.0 && (px[n] == 0.0 || px[n] == 1.0)) {
                    for (int c = 0; c < n; ++c) px[c] = unitAt<Depth>(cr[static_cast<size_t>(c)], lx);
                    px[n] = 1.0;
                    continue;
                }
            }
            overPixel<Normal>(px, n, as, blend, [&](int c) { return unitAt<Depth>(cr[static_cast<size_t>(c)], lx); });
        }
    }
}

void drawLayer(const Layer& l, int depth, int n, const VRect& r, double* px0, size_t pitch) {
    const BlendFn blend = blendFor(l.blendKey);
    const double o = (l.opacity / 255.0) * (l.fillOpacity / 255.0);
    const bool normal = blend == bNormal;
    switch (depth) {
    case 8: return normal ? drawLayerRows<8, true>(l, o, blend, n, r, px0, pitch) : drawLayerRows<8, false>(l, o, blend, n, r, px0, pitch);
    case 16: return normal ? drawLayerRows<16, true>(l, o, blend, n, r, px0, pitch) : drawLayerRows<16, false>(l, o, blend, n, r, px0, pitch);
    default: return normal ? drawLayerRows<32, true>(l, o, blend, n, r, px0, pitch) : drawLayerRows<32, false>(l, o, blend, n, r, px0, pitch);
    }
}

// Backdrop rows [top, bottom) of a canvas `width` wide into the planes (n colours, alpha),
// canvas row y into plane row y - base; true when any pixel there is not opaque.
template <int Depth>
bool storeRows(const double* acc, int n, int32_t width, int32_t top, int32_t bottom, std::vector<Channel>& color, Channel& alpha,
               int32_t base) {
    bool clear = false;
    std::vector<uint8_t*> cr(static_cast<size_t>(n));
    for (int32_t y = top; y < bottom; ++y) {
        for (int c = 0; c < n; ++c) cr[static_cast<size_t>(c)] = color[c].row(y - base);
        uint8_t* ar = alpha.row(y - base);
        const double* px = acc + static_cast<size_t>(y - top) * width * (n + 1);
        for (int32_t x = 0; x < width; ++x, px += n + 1) {
            for (int c = 0; c < n; ++c) storeUnit<Depth>(cr[static_cast<size_t>(c)], x, px[c]);
            storeUnit<Depth>(ar, x, px[n]);
            clear |= px[n] < 1.0 - 1e-9;
        }
    }
    return clear;
}

// A thread's backdrop for the composite's bands (about 1 MB), kept: its first touch is not
// paid again at every band. Held only by code that waits for no other work on the pool.
std::vector<double>& threadBackdrop() {
    thread_local std::vector<double> backdrop;
    return backdrop;
}

// Colour (not premultiplied) and alpha of each pixel of `r`, n + 1 doubles a pixel, in
// storage held elsewhere; n = 0 holds the alpha alone.
struct Backdrop {
    VRect r;
    int n;
    double* px;
    size_t pitch() const { return static_cast<size_t>(r.right - r.left) * (n + 1); }
    double* at(int32_t x, int32_t y) const {
        return px + static_cast<size_t>(y - r.top) * pitch() + static_cast<size_t>(x - r.left) * (n + 1);
    }
};

VRect meet(const VRect& a, const VRect& b) {
    return VRect{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
}

// An isolated group's children composited over transparency, then blended as one pixel each
// over the backdrop with the group's op and opacity: the layers' formula.
template <bool Normal>
void drawGroupRows(const Backdrop& dst, const Backdrop& own, double opacity, BlendFn blend) {
    const int n = dst.n;
    for (int32_t y = own.r.top; y < own.r.bottom; ++y) {
        const double* src = own.at(own.r.left, y);
        double* px = dst.at(own.r.left, y);
        for (int32_t x = own.r.left; x < own.r.right; ++x, src += n + 1, px += n + 1) {
            const double as = opacity * src[n];
            if (as > 0) overPixel<Normal>(px, n, as, blend, [src](int c) { return src[c]; });
        }
    }
}

// The layers with their groups: a hidden group draws nothing; an isolated one is composited
// on its own backdrop (its box met with the rectangle drawn) and blended as one; any other
// passes through, its layers meeting the backdrop itself.
class Compositor {
public:
    Compositor(const Document& d, int n) : d_(d), n_(n) {}

    // The layers from `i` on that lie inside group `g` (-1: all), drawn into `dst`; `i` ends
    // at the first layer outside it.
    void draw(const Backdrop& dst, int g, size_t& i) const {
        while (i < d_.layers.size() && inside(d_.layers[i].group, g)) {
            const Layer& l = d_.layers[i];
            if (l.group == g) {
                drawOne(dst, l);
                ++i;
                continue;
            }
            const int c = childOn(l.group, g);
            const LayerGroup& grp = d_.groups[static_cast<size_t>(c)];
            if (!grp.visible) {
                skip(c, i);
            } else if (!grp.isolated()) {
                draw(dst, c, i);
            } else {
                VRect box{0, 0, 0, 0};
                for (size_t j = i; j < d_.layers.size() && inside(d_.layers[j].group, c); ++j) box = unite(box, d_.layers[j].bounds);
                box = meet(box, dst.r);
                if (box.right <= box.left || box.bottom <= box.top) {
                    skip(c, i);
                    continue;
                }
                std::vector<double> px(static_cast<size_t>(box.right - box.left) * (box.bottom - box.top) * (n_ + 1), 0.0);
                const Backdrop own{box, n_, px.data()};
                draw(own, c, i);
                const BlendFn blend = blendFor(grp.blendKey);
                if (blend == bNormal) drawGroupRows<true>(dst, own, grp.opacity, blend);
                else drawGroupRows<false>(dst, own, grp.opacity, blend);
            }
        }
    }

private:
    bool inside(int layerGroup, int g) const {
        if (g < 0) return true;
        for (int k = layerGroup; k >= 0; k = d_.groups[static_cast<size_t>(k)].parent)
            if (k == g) return true;
        return false;
    }
    void skip(int g, size_t& i) const {
        while (i < d_.layers.size() && inside(d_.layers[i].group, g)) ++i;
    }
    // The child of `g` on the way down to `layerGroup`.
    int childOn(int layerGroup, int g) const {
        int k = layerGroup;
        while (d_.groups[static_cast<size_t>(k)].parent != g) k = d_.groups[static_cast<size_t>(k)].parent;
        return k;
    }
    static VRect unite(const VRect& a, const VRect& b) {
        if (a.right <= a.left || a.bottom <= a.top) return b;
        if (b.right <= b.left || b.bottom <= b.top) return a;
        return VRect{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom), std::max(a.right, b.right)};
    }
    void drawOne(const Backdrop& dst, const Layer& l) const {
        if (!l.visible || !l.pixelBased || l.color.size() != static_cast<size_t>(d_.channelsPerLayer())) return;
        const VRect r = meet(l.bounds, dst.r);
        if (r.right <= r.left || r.bottom <= r.top) return;
        drawLayer(l, d_.depth, n_, r, dst.at(r.left, r.top), dst.pitch());
    }

    const Document& d_;
    int n_;  // colours drawn: the document's, or none for the alpha alone
};
}  // namespace

// The composite on canvas rows [top, bottom): n colours and the alpha of each pixel, row by
// row, over what `acc` holds (zeros: transparency).
void Document::compositeRows(int32_t top, int32_t bottom, double* acc) const {
    size_t i = 0;
    const int n = channelsPerLayer();
    Compositor(*this, n).draw(Backdrop{VRect{top, 0, bottom, width}, n, acc}, -1, i);
}

Document::Composite Document::composite() const {
    Composite out;
    const int n = channelsPerLayer();
    // One plain layer over the whole canvas is its own composite, exactly (colours under
    // zero alpha included).
    if (isOwnComposite(*this)) {
        const Layer& l = layers[0];
        out.color = l.color;
        out.alpha = l.transparency ? *l.transparency : Channel(width, height, depth, 1.0);
        out.opaque = !l.transparency || planeIsFull(*l.transparency);
        return out;
    }
    // Every sample is written below.
    for (int c = 0; c < n; ++c) out.color.push_back(Channel::unset(width, height, depth));
    out.alpha = Channel::unset(width, height, depth);
    // Row bands composited on the workers, each in a backdrop of its own rows: every pixel
    // takes the same steps as in one pass over the canvas, so the bytes do not depend on the
    // number of workers, and no canvas-sized backdrop (n + 1 doubles a pixel) is ever held.
    std::atomic<bool> transparent{false};
    const size_t backdropRow = static_cast<size_t>(width) * (n + 1) * sizeof(double);
    forRowBands(height, backdropRow, [&](int64_t b0, int64_t b1) {
        const int32_t top = static_cast<int32_t>(b0), bottom = static_cast<int32_t>(b1);
        std::vector<double>& backdrop = threadBackdrop();
        backdrop.assign(static_cast<size_t>(bottom - top) * width * (n + 1), 0.0);
        compositeRows(top, bottom, backdrop.data());
        if (storeBand(backdrop.data(), top, bottom, out, 0)) transparent.store(true, std::memory_order_relaxed);
    }, size_t(1) << 20);
    out.opaque = !transparent.load(std::memory_order_relaxed);
    return out;
}

bool Document::storeBand(const double* backdrop, int32_t top, int32_t bottom, Composite& out, int32_t base) const {
    const int n = channelsPerLayer();
    switch (depth) {
    case 8: return storeRows<8>(backdrop, n, width, top, bottom, out.color, out.alpha, base);
    case 16: return storeRows<16>(backdrop, n, width, top, bottom, out.color, out.alpha, base);
    default: return storeRows<32>(backdrop, n, width, top, bottom, out.color, out.alpha, base);
    }
}

void Document::compositeBand(int32_t top, int32_t bottom, Composite& out) const {
    const int n = channelsPerLayer();
    const int32_t rows = bottom - top;
    auto fit = [&](Channel& c) {
        if (c.width != width || c.height != rows || c.depth != depth) c = Channel::unset(width, rows, depth);
    };
    out.color.resize(static_cast<size_t>(n));
    for (Channel& c : out.color) fit(c);
    fit(out.alpha);
    // A backdrop of about 1 MB at a time, kept by the thread.
    const size_t backdropRow = static_cast<size_t>(width) * (n + 1);
    const int32_t step = static_cast<int32_t>(std::clamp<size_t>((size_t(1) << 17) / backdropRow, 1, static_cast<size_t>(rows)));
    std::vector<double>& backdrop = threadBackdrop();
    bool clear = false;
    for (int32_t y = top; y < bottom; y += step) {
        const int32_t end = std::min(bottom, y + step);
        backdrop.assign(static_cast<size_t>(end - y) * backdropRow, 0.0);
        compositeRows(y, end, backdrop.data());
        clear = storeBand(backdrop.data(), y, end, out, top) || clear;
    }
    out.opaque = !clear;
}

bool Document::compositeIsOpaque() const {
    if (isOwnComposite(*this)) return !layers[0].transparency || planeIsFull(*layers[0].transparency);
    // The composite's alpha alone, by the same steps and groups (no colour depends on it).
    std::atomic<bool> transparent{false};
    forRowBands(height, static_cast<size_t>(width) * sizeof(double), [&](int64_t b0, int64_t b1) {
        const int32_t top = static_cast<int32_t>(b0), bottom = static_cast<int32_t>(b1);
        std::vector<double>& alpha = threadBackdrop();
        alpha.assign(static_cast<size_t>(bottom - top) * width, 0.0);
        size_t i = 0;
        Compositor(*this, 0).draw(Backdrop{VRect{top, 0, bottom, width}, 0, alpha.data()}, -1, i);
        if (std::any_of(alpha.begin(), alpha.end(), [](double a) { return a < 1.0 - 1e-9; }))
            transparent.store(true, std::memory_order_relaxed);
    }, size_t(1) << 20);
    return !transparent.load(std::memory_order_relaxed);
}

}  // namespace host
