// The composite of a document's layers with their groups, made in row bands on the workers.
#include "host/Document.h"

#include "HostInternal.h"
#include "Samples.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include <foundation/Sizes.h>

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

// How a layer or an isolated group meets the backdrop: a separable blend over it, a
// non-separable one (on the colour as a whole), or a Porter-Duff operator.
enum class Kind { Normal, Separable, NonSeparable, PorterDuff };
enum class Mix { Hue, Saturation, Color, Luminosity };
enum class Porter { Clear, Copy, SrcIn, SrcOut, DstIn, DstOut, SrcAtop, DstAtop, Plus };

struct Op {
    Kind kind = Kind::Normal;
    BlendFn blend = bNormal;
    Mix mix = Mix::Hue;
    Porter porter = Porter::Clear;
    // Where the source is transparent the backdrop is gone (outside the layer too).
    bool clears() const {
        if (kind != Kind::PorterDuff) return false;
        switch (porter) {
        case Porter::Clear: case Porter::Copy: case Porter::SrcIn: case Porter::SrcOut: case Porter::DstIn: case Porter::DstAtop: return true;
        default: return false;
        }
    }
    // Over transparency the source comes out as it is.
    bool keepsSource() const {
        if (kind != Kind::PorterDuff) return true;
        switch (porter) {
        case Porter::Copy: case Porter::SrcOut: case Porter::DstAtop: case Porter::Plus: return true;
        default: return false;
        }
    }
};

Op opFor(PIType key) {
    auto separable = [](BlendFn f) { return Op{Kind::Separable, f}; };
    auto mix = [](Mix m) { return Op{Kind::NonSeparable, bNormal, m}; };
    auto porter = [](Porter p) { return Op{Kind::PorterDuff, bNormal, Mix::Hue, p}; };
    switch (key) {
    case PIFourCC('M', 'l', 't', 'p'): return separable(bMultiply);
    case PIFourCC('S', 'c', 'r', 'n'): return separable(bScreen);
    case PIFourCC('O', 'v', 'r', 'l'): return separable(bOverlay);
    case PIFourCC('D', 'r', 'k', 'n'): return separable(bDarken);
    case PIFourCC('L', 'g', 'h', 'n'): return separable(bLighten);
    case PIFourCC('C', 'D', 'd', 'g'): return separable(bDodge);
    case PIFourCC('C', 'B', 'r', 'n'): return separable(bBurn);
    case PIFourCC('S', 'f', 't', 'L'): return separable(bSoft);
    case PIFourCC('H', 'r', 'd', 'L'): return separable(bHard);
    case PIFourCC('D', 'f', 'r', 'n'): return separable(bDifference);
    case PIFourCC('X', 'c', 'l', 'u'): return separable(bExclusion);
    case PIFourCC('H', ' ', ' ', ' '): return mix(Mix::Hue);
    case PIFourCC('S', 't', 'r', ' '): return mix(Mix::Saturation);
    case PIFourCC('c', 'o', 'l', 'r'): return mix(Mix::Color);
    case PIFourCC('L', 'm', 'n', 's'): return mix(Mix::Luminosity);
    case PIFourCC('D', 's', 'l', 'v'): return porter(Porter::Clear);
    case PIFourCC('h', 'M', 'i', 'x'): return porter(Porter::Copy);
    case PIFourCC('l', 'd', 'd', 'g'): return porter(Porter::SrcIn);
    case PIFourCC('B', 'h', 'n', 'd'): return porter(Porter::SrcOut);
    case PIFourCC('v', 'L', 'i', 't'): return porter(Porter::DstIn);
    case PIFourCC('D', 's', 'O', 't'): return porter(Porter::DstOut);
    case PIFourCC('S', 'r', 'A', 't'): return porter(Porter::SrcAtop);
    case PIFourCC('D', 's', 'A', 't'): return porter(Porter::DstAtop);
    case PIFourCC('l', 'L', 'i', 't'): return porter(Porter::Plus);
    default: return Op{};
    }
}

// The non-separable blends on an RGB colour (luminosity 0.3, 0.59, 0.11).
double lum(const double* c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
void setLum(double* c, double l) {
    const double d = l - lum(c);
    for (int i = 0; i < 3; ++i) c[i] += d;
    const double y = lum(c);
    const double lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; ++i) {
        if (lo < 0) c[i] = y + (c[i] - y) * y / (y - lo);
        if (hi > 1) c[i] = y + (c[i] - y) * (1 - y) / (hi - y);
    }
}
double sat(const double* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
void setSat(double* c, double s) {
    int lo = 0, hi = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] < c[lo]) lo = i;
        if (c[i] >= c[hi]) hi = i;
    }
    if (lo == hi) hi = lo == 2 ? 1 : 2;  // only where a value is not comparable; three indices stay apart
    const int mid = 3 - lo - hi;
    if (c[hi] > c[lo]) {
        c[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
        c[hi] = s;
    } else {
        c[mid] = c[hi] = 0;
    }
    c[lo] = 0;
}
// B(cb, cs) into b (holding cb on entry); n is 3 or 1 (one channel: its value is its
// luminosity, and it has no hue or saturation).
void mixColour(Mix m, int n, double* b, const double* s) {
    if (n == 1) {
        if (m == Mix::Luminosity) b[0] = s[0];
        return;
    }
    double t[3] = {s[0], s[1], s[2]};
    switch (m) {
    case Mix::Hue: {
        const double l = lum(b);
        setSat(t, sat(b));
        setLum(t, l);
        break;
    }
    case Mix::Saturation: {
        const double l = lum(b);
        t[0] = b[0], t[1] = b[1], t[2] = b[2];
        setSat(t, sat(s));
        setLum(t, l);
        break;
    }
    case Mix::Color: setLum(t, lum(b)); break;
    case Mix::Luminosity:
        t[0] = b[0], t[1] = b[1], t[2] = b[2];
        setLum(t, lum(s));
        break;
    }
    b[0] = t[0], b[1] = t[1], b[2] = t[2];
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
            if (!(f >= 1.0f)) return false;  // NaN too
        }
        return true;
    }
}

// Float planes whose every sample the composite would take as it is: finite, not denormal,
// alpha within 0..1.
bool floatsAreClean(const Layer& l) {
    auto clean = [](const Channel& c, bool alpha) {
        const uint8_t* p = c.data.data();
        const size_t n = static_cast<size_t>(c.width) * c.height;
        for (size_t i = 0; i < n; ++i) {
            float f;
            std::memcpy(&f, p + 4 * i, 4);
            if (f != 0.0f && !std::isnormal(f)) return false;
            if (alpha && !(f >= 0.0f && f <= 1.0f)) return false;
        }
        return true;
    };
    for (const Channel& c : l.color)
        if (!clean(c, false)) return false;
    return !l.transparency || clean(*l.transparency, true);
}

// One plain layer over the whole canvas is its own composite, exactly (colours under zero
// alpha included), where its op and its groups' ops leave a source over nothing as it is
// and its float samples need no cleaning.
bool isOwnComposite(const Document& d) {
    if (d.layers.size() != 1) return false;
    const Layer& l = d.layers[0];
    for (int k = l.group; k >= 0 && k < static_cast<int>(d.groups.size()); k = d.groups[static_cast<size_t>(k)].parent)
        if (!opFor(d.groups[static_cast<size_t>(k)].blendKey).keepsSource()) return false;
    return d.shown(l) && d.groupOpacity(l) >= 1.0 && opFor(l.blendKey).keepsSource() && l.pixelBased && l.opacity == 255 &&
           l.fillOpacity == 255 && l.bounds.left == 0 && l.bounds.top == 0 && l.width() == d.width && l.height() == d.height &&
           static_cast<int>(l.color.size()) == d.channelsPerLayer() && (d.depth != 32 || floatsAreClean(l));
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

// A source pixel (colour c is cs(c), alpha as) composited over the backdrop pixel px (n
// colours, then alpha) by `op`: the one formula of layers and of isolated groups. A blend
// (as > 0) mixes the source with what lies under it, then goes over it; a Porter-Duff
// operator weighs source and backdrop by its two factors.
template <Kind K, class Colour>
inline void compositePixel(const Op& op, double* px, int n, double as, Colour cs) {
    const double ab = px[n];
    if constexpr (K == Kind::PorterDuff) {
        double fa = 1, fb = 1;
        switch (op.porter) {
        case Porter::Clear: fa = 0, fb = 0; break;
        case Porter::Copy: fa = 1, fb = 0; break;
        case Porter::SrcIn: fa = ab, fb = 0; break;
        case Porter::SrcOut: fa = 1 - ab, fb = 0; break;
        case Porter::DstIn: fa = 0, fb = as; break;
        case Porter::DstOut: fa = 0, fb = 1 - as; break;
        case Porter::SrcAtop: fa = ab, fb = 1 - as; break;
        case Porter::DstAtop: fa = 1 - ab, fb = as; break;
        case Porter::Plus: break;
        }
        const double wa = as * fa, wb = ab * fb;
        const bool plus = op.porter == Porter::Plus;
        const double ar = plus ? std::min(1.0, wa + wb) : wa + wb;
        for (int c = 0; c < n; ++c) {
            const double co = wa * cs(c) + wb * px[c];
            px[c] = ar > 0 ? (plus ? std::min(1.0, co) : co) / ar : 0.0;
        }
        px[n] = ar;
    } else {
        const double ar = as + ab * (1 - as);
        double mixed[3] = {};
        const bool whole = K == Kind::NonSeparable && (n == 3 || n == 1);
        if (whole) {
            double s[3];
            for (int c = 0; c < n; ++c) s[c] = cs(c), mixed[c] = px[c];
            mixColour(op.mix, n, mixed, s);
        }
        for (int c = 0; c < n; ++c) {
            const double s = cs(c), cb = px[c];
            const double b = whole ? mixed[c] : K == Kind::Separable ? op.blend(cb, s) : s;
            const double m = (1 - ab) * s + ab * b;
            px[c] = ((1 - as) * ab * cb + as * m) / ar;
        }
        px[n] = ar;
    }
}

// The backdrop's pixels of `dst` outside `keep` made transparent: what an operator that
// clears where its source is transparent does around the source.
void clearOutside(const Backdrop& dst, const VRect& keep) {
    const int n = dst.n;
    for (int32_t y = dst.r.top; y < dst.r.bottom; ++y) {
        double* row = dst.at(dst.r.left, y);
        const bool in = y >= keep.top && y < keep.bottom && keep.left < keep.right;
        const int32_t l = in ? std::clamp(keep.left, dst.r.left, dst.r.right) : dst.r.right;
        const int32_t r = in ? std::clamp(keep.right, l, dst.r.right) : dst.r.right;
        std::fill(row, row + static_cast<size_t>(l - dst.r.left) * (n + 1), 0.0);
        std::fill(row + static_cast<size_t>(r - dst.r.left) * (n + 1), row + dst.pitch(), 0.0);
    }
}

// Layer `l` drawn over the backdrop on the document rectangle `r` (inside the layer's bounds):
// `px0` is the backdrop's pixel at (r.left, r.top), n + 1 doubles a pixel (colours not
// premultiplied, then alpha), `pitch` doubles from one of its rows to the next.
template <int Depth, Kind K>
void drawLayerRows(const Layer& l, double o, const Op& op, int n, const VRect& r, double* px0, size_t pitch) {
    std::vector<const uint8_t*> cr(static_cast<size_t>(n));
    const bool clears = op.clears();
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const int32_t ly = y - l.bounds.top;
        for (int c = 0; c < n; ++c) cr[static_cast<size_t>(c)] = l.color[c].row(ly);
        const uint8_t* tr = l.transparency ? l.transparency->row(ly) : nullptr;
        double* px = px0 + static_cast<size_t>(y - r.top) * pitch;
        for (int32_t x = r.left; x < r.right; ++x, px += n + 1) {
            const int32_t lx = x - l.bounds.left;
            const double as = o * (tr ? alphaAt<Depth>(tr, lx) : 1.0);
            if (as <= 0 && !clears) continue;
            if constexpr (K == Kind::Normal && Depth != 32) {
                // An opaque sample over nothing or over opaque: the formula gives the sample
                // itself, exactly (every term finite), and alpha 1.
                if (as == 1.0 && (px[n] == 0.0 || px[n] == 1.0)) {
                    for (int c = 0; c < n; ++c) px[c] = unitAt<Depth>(cr[static_cast<size_t>(c)], lx);
                    px[n] = 1.0;
                    continue;
                }
            }
            compositePixel<K>(op, px, n, as, [&](int c) { return unitAt<Depth>(cr[static_cast<size_t>(c)], lx); });
        }
    }
}

template <int Depth>
void drawLayerAt(const Layer& l, double o, const Op& op, int n, const VRect& r, double* px0, size_t pitch) {
    switch (op.kind) {
    case Kind::Normal: return drawLayerRows<Depth, Kind::Normal>(l, o, op, n, r, px0, pitch);
    case Kind::Separable: return drawLayerRows<Depth, Kind::Separable>(l, o, op, n, r, px0, pitch);
    case Kind::NonSeparable: return drawLayerRows<Depth, Kind::NonSeparable>(l, o, op, n, r, px0, pitch);
    case Kind::PorterDuff: return drawLayerRows<Depth, Kind::PorterDuff>(l, o, op, n, r, px0, pitch);
    }
}

// Layer `l` drawn into `dst` (n colours of a document at `depth`) by its op, opacity and fill.
void drawLayer(const Layer& l, int depth, const Backdrop& dst) {
    const Op op = opFor(l.blendKey);
    const VRect r = meet(l.bounds, dst.r);
    const bool some = r.right > r.left && r.bottom > r.top;
    if (op.clears()) clearOutside(dst, some ? r : VRect{0, 0, 0, 0});
    if (!some) return;
    const double o = (l.opacity / 255.0) * (l.fillOpacity / 255.0);
    double* px0 = dst.at(r.left, r.top);
    switch (depth) {
    case 8: return drawLayerAt<8>(l, o, op, dst.n, r, px0, dst.pitch());
    case 16: return drawLayerAt<16>(l, o, op, dst.n, r, px0, dst.pitch());
    default: return drawLayerAt<32>(l, o, op, dst.n, r, px0, dst.pitch());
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

// An isolated group's children composited over transparency, then composited as one pixel
// each over the backdrop with the group's op and opacity: the layers' formula.
template <Kind K>
void drawGroupRows(const Backdrop& dst, const Backdrop& own, double opacity, const Op& op) {
    const int n = dst.n;
    const bool clears = op.clears();
    for (int32_t y = own.r.top; y < own.r.bottom; ++y) {
        const double* src = own.at(own.r.left, y);
        double* px = dst.at(own.r.left, y);
        for (int32_t x = own.r.left; x < own.r.right; ++x, src += n + 1, px += n + 1) {
            const double as = opacity * src[n];
            if (as > 0 || clears) compositePixel<K>(op, px, n, as, [src](int c) { return src[c]; });
        }
    }
}

void drawGroup(const Backdrop& dst, const Backdrop& own, double opacity, const Op& op) {
    if (op.clears()) clearOutside(dst, own.r);
    switch (op.kind) {
    case Kind::Normal: return drawGroupRows<Kind::Normal>(dst, own, opacity, op);
    case Kind::Separable: return drawGroupRows<Kind::Separable>(dst, own, opacity, op);
    case Kind::NonSeparable: return drawGroupRows<Kind::NonSeparable>(dst, own, opacity, op);
    case Kind::PorterDuff: return drawGroupRows<Kind::PorterDuff>(dst, own, opacity, op);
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
                    if (opFor(grp.blendKey).clears()) clearOutside(dst, VRect{0, 0, 0, 0});
                    skip(c, i);
                    continue;
                }
                std::vector<double> px(fdn::sizeOf(box.right - box.left, box.bottom - box.top, n_ + 1).saturated(), 0.0);
                const Backdrop own{box, n_, px.data()};
                draw(own, c, i);
                drawGroup(dst, own, grp.opacity, opFor(grp.blendKey));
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
        drawLayer(l, d_.depth, dst);
    }

    const Document& d_;
    int n_;  // colours drawn: the document's, or none for the alpha alone
};
}  // namespace

bool blendsNormally(PIType blendKey) { return opFor(blendKey).kind == Kind::Normal; }

void mergeLayerInto(const Layer& top, Layer& below, int depth) {
    const Op op = opFor(top.blendKey);
    const VRect area = op.clears() ? below.bounds : meet(top.bounds, below.bounds);
    if (area.right <= area.left || area.bottom <= area.top) return;
    const int n = static_cast<int>(below.color.size());
    const int32_t w = area.right - area.left;
    // About 1 MB of backdrop at a time: the layer below's pixels, the top drawn over them.
    const int32_t step = static_cast<int32_t>(std::clamp<size_t>((size_t(1) << 17) / (static_cast<size_t>(w) * (n + 1)), 1,
                                                                 static_cast<size_t>(area.bottom - area.top)));
    // Whatever may fail is done before the first pixel changes.
    std::vector<double> px(fdn::sizeOf(step, w, n + 1).saturated());
    if (!below.transparency && op.kind == Kind::PorterDuff) below.transparency = Channel(below.width(), below.height(), depth, 1.0);
    for (int32_t y0 = area.top; y0 < area.bottom; y0 += step) {
        const int32_t y1 = std::min(area.bottom, y0 + step);
        const Backdrop dst{VRect{y0, area.left, y1, area.right}, n, px.data()};
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = area.left; x < area.right; ++x) {
                double* p = dst.at(x, y);
                const int32_t bx = x - below.bounds.left, by = y - below.bounds.top;
                for (int c = 0; c < n; ++c) p[c] = below.color[static_cast<size_t>(c)].get(bx, by);
                p[n] = below.transparency ? std::clamp(below.transparency->get(bx, by), 0.0, 1.0) : 1.0;
            }
        drawLayer(top, depth, dst);
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = area.left; x < area.right; ++x) {
                const double* p = dst.at(x, y);
                const int32_t bx = x - below.bounds.left, by = y - below.bounds.top;
                for (int c = 0; c < n; ++c) below.color[static_cast<size_t>(c)].set(bx, by, p[c]);
                if (below.transparency) below.transparency->set(bx, by, p[n]);
            }
    }
}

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
        backdrop.assign(fdn::sizeOf(bottom - top, width, n + 1).saturated(), 0.0);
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
        backdrop.assign(fdn::sizeOf(end - y, backdropRow).saturated(), 0.0);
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
        alpha.assign(fdn::sizeOf(bottom - top, width).saturated(), 0.0);
        size_t i = 0;
        Compositor(*this, 0).draw(Backdrop{VRect{top, 0, bottom, width}, 0, alpha.data()}, -1, i);
        if (std::any_of(alpha.begin(), alpha.end(), [](double a) { return a < 1.0 - 1e-9; }))
            transparent.store(true, std::memory_order_relaxed);
    }, size_t(1) << 20);
    return !transparent.load(std::memory_order_relaxed);
}

}  // namespace host
