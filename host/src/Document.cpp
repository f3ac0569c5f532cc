#include "host/Document.h"

#include "HostInternal.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

namespace host {

int colorChannelCount(ColorMode mode) {
    switch (mode) {
    case ColorMode::Gray: return 1;
    case ColorMode::RGB: return 3;
    case ColorMode::CMYK: return 4;
    case ColorMode::Lab: return 3;
    case ColorMode::Multichannel: return 0;
    }
    return 0;
}

const char* modeName(ColorMode mode) {
    switch (mode) {
    case ColorMode::Gray: return "grayscale";
    case ColorMode::RGB: return "RGB";
    case ColorMode::CMYK: return "CMYK";
    case ColorMode::Lab: return "Lab";
    case ColorMode::Multichannel: return "multichannel";
    }
    return "?";
}

int16_t imageModeCode(ColorMode mode, int depth) {
    const int i = depth == 8 ? 0 : depth == 16 ? 1 : depth == 32 ? 2 : -1;
    if (i < 0) return -1;
    static const int16_t table[5][3] = {
        {1, 10, 17},   // grey
        {3, 11, 16},   // RGB
        {4, 13, -1},   // CMYK
        {9, 12, -1},   // Lab
        {7, 14, -1}};  // multichannel
    return table[static_cast<int>(mode)][i];
}

double sampleToUnit(const uint8_t* p, int depth) {
    switch (depth) {
    case 8: return *p / 255.0;
    case 16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v / 32768.0;
    }
    default: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    }
}

void unitToSample(uint8_t* p, int depth, double v) {
    switch (depth) {
    case 8: *p = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); break;
    case 16: {
        uint16_t s = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 32768.0));
        std::memcpy(p, &s, 2);
        break;
    }
    default: {
        float f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
    }
    }
}

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
size_t mappedBytes(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// A fresh run of `size` bytes (a multiple of 2 MB) starting on a 2 MB boundary.
void* mapAligned(size_t size) {
    // Map one huge page more than needed and give back the parts outside the aligned run.
    void* m = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m);
    const uintptr_t start = (base + kHugePage - 1) & ~(kHugePage - 1);
    if (start > base) ::munmap(m, start - base);
    if (const size_t tail = base + size + kHugePage - (start + size)) ::munmap(reinterpret_cast<void*>(start + size), tail);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(start);
}

// Memory given back is kept, up to a limit, for the next requests: a run makes and drops
// buffers of the document's size again and again, and on this kind of machine the first
// touch of fresh memory costs far more than the work done in it. Kept runs are 2 MB-aligned
// address ranges of whole 2 MB pages, so a request is served from a larger run (split), or
// from several smaller ones moved side by side with mremap (the pages move, nothing is
// copied), and only what is still missing is fresh memory.
class MappingPool {
public:
    static MappingPool& instance() {
        static MappingPool* p = new MappingPool;  // never destroyed: buffers may outlive statics
        return *p;
    }
    // Memory of `size` bytes; `fresh` tells whether all of it is new (so zero).
    void* take(size_t size, bool& fresh) {
        fresh = false;
        std::lock_guard lock(m_);
        // The smallest kept run that is large enough, of those the one given back last (its pages
        // are the likeliest to be resident: a buffer asked for and given back untouched has
        // none); what it has beyond the request stays kept.
        auto best = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it)
            if (it->size >= size && (best == free_.end() || it->size <= best->size)) best = it;
        if (best != free_.end()) {
            char* p = best->at;
            held_ -= size;
            if (best->size == size) free_.erase(best);
            else *best = Run{best->at + size, best->size - size};
            return p;
        }
        char* base = static_cast<char*>(mapAligned(size));
        if (!base) return nullptr;
        // Kept runs moved into the new range from its start, largest first and, of one size, the
        // one given back last first (as above); the rest stays fresh.
        std::stable_sort(free_.begin(), free_.end(), [](const Run& a, const Run& b) { return a.size < b.size; });
        size_t filled = 0;
        while (filled < size && !free_.empty()) {
            Run& r = free_.back();
            const size_t n = std::min(r.size, size - filled);
            void* moved = ::mremap(r.at, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, base + filled);
            if (moved == MAP_FAILED) break;
            filled += n;
            held_ -= n;
            if (n == r.size) free_.pop_back();
            else r = Run{r.at + n, r.size - n};
        }
        fresh = filled == 0;
        return base;
    }
    void give(void* p, size_t size) {
        std::vector<Run> drop;
        {
            std::lock_guard lock(m_);
            free_.push_back(Run{static_cast<char*>(p), size});
            held_ += size;
            // Over the limit the runs kept longest go first.
            while (held_ > kMaxBytes || free_.size() > kMaxKept) {
                held_ -= free_.front().size;
                drop.push_back(free_.front());
                free_.erase(free_.begin());
            }
        }
        for (const Run& r : drop) ::munmap(r.at, r.size);
    }

private:
    struct Run {
        char* at;
        size_t size;
    };
    static constexpr size_t kMaxKept = 64;
    static constexpr size_t kMaxBytes = size_t(384) << 20;
    std::mutex m_;
    std::vector<Run> free_;
    size_t held_ = 0;
};
}  // namespace

void* allocateSamples(size_t bytes, bool* zeroed) {
    if (bytes < kOwnMappingBytes) {
        if (zeroed) *zeroed = false;
        return ::operator new(bytes);
    }
    if (bytes > (size_t(1) << 46)) throw std::bad_alloc();
    bool fresh = false;
    void* p = MappingPool::instance().take(mappedBytes(bytes), fresh);
    if (!p) throw std::bad_alloc();
    if (zeroed) *zeroed = fresh;
    return p;
}

void releaseSamples(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kOwnMappingBytes) ::operator delete(p);
    else MappingPool::instance().give(p, mappedBytes(bytes));
}

Channel::Channel(int32_t w, int32_t h, int d, double fillValue) : Channel(unset(w, h, d)) {
    if (fillValue != 0.0) fill(fillValue);
    else if (!data.empty()) std::memset(data.data(), 0, data.size());
}

Channel Channel::unset(int32_t w, int32_t h, int d) {
    if (w < 0 || h < 0 || (d != 8 && d != 16 && d != 32)) throw Error("bad channel geometry");
    Channel c;
    c.width = w;
    c.height = h;
    c.depth = d;
    c.data.resize(static_cast<size_t>(w) * h * (d / 8));
    return c;
}

double Channel::get(int32_t x, int32_t y) const {
    return sampleToUnit(data.data() + (static_cast<size_t>(y) * width + x) * bytesPerSample(), depth);
}
void Channel::set(int32_t x, int32_t y, double v) {
    unitToSample(data.data() + (static_cast<size_t>(y) * width + x) * bytesPerSample(), depth, v);
}
void Channel::fill(double v) {
    const int b = bytesPerSample();
    uint8_t s[4];
    unitToSample(s, depth, v);
    if (b == 1) {
        std::memset(data.data(), s[0], data.size());
        return;
    }
    for (size_t i = 0; i + b <= data.size(); i += b) std::memcpy(data.data() + i, s, b);
}

Document Document::make(int32_t w, int32_t h, ColorMode mode, int depth, bool withTransparency, int channels) {
    Document d = makeUnset(w, h, mode, depth, withTransparency, channels);
    // A new document is white (CMYK: no ink is 1.0 in the host's planes; Lab: L 1, a and b 0).
    Layer& l = d.layers[0];
    for (size_t c = 0; c < l.color.size(); ++c) l.color[c].fill((mode == ColorMode::Lab && c > 0) ? 0.5 : 1.0);
    if (l.transparency) l.transparency->fill(1.0);
    return d;
}

Document Document::makeUnset(int32_t w, int32_t h, ColorMode mode, int depth, bool withTransparency, int channels) {
    if (w <= 0 || h <= 0 || w > 300000 || h > 300000) throw Error("document size out of range");
    Document d;
    d.width = w;
    d.height = h;
    d.mode = mode;
    d.depth = depth;
    if (d.imageMode() < 0) throw Error(std::string(modeName(mode)) + " documents have no " + std::to_string(depth) + "-bit form");
    Layer l;
    l.name = mode == ColorMode::Multichannel ? "Channels" : "Background";
    l.bounds = d.canvas();
    const int n = mode == ColorMode::Multichannel ? channels : colorChannelCount(mode);
    if (n <= 0) throw Error("a multichannel document needs at least one channel");
    for (int c = 0; c < n; ++c) l.color.push_back(Channel::unset(w, h, depth));
    if (withTransparency) l.transparency = Channel::unset(w, h, depth);
    d.layers.push_back(std::move(l));
    return d;
}

int Document::channelsPerLayer() const {
    if (mode == ColorMode::Multichannel) return layers.empty() ? 0 : static_cast<int>(layers[0].color.size());
    return colorChannelCount(mode);
}

Layer& Document::target() {
    if (layers.empty()) throw Error("the document has no layer");
    return layers[std::clamp<size_t>(targetLayer, 0, layers.size() - 1)];
}
const Layer& Document::target() const {
    if (layers.empty()) throw Error("the document has no layer");
    return layers[std::clamp<size_t>(targetLayer, 0, layers.size() - 1)];
}

void Document::selectRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    const int64_t l = std::max<int64_t>(0, x), t = std::max<int64_t>(0, y);
    const int64_t r = std::min<int64_t>(width, int64_t(x) + w), b = std::min<int64_t>(height, int64_t(y) + h);
    if (w <= 0 || h <= 0 || r <= l || b <= t)
        throw Error("selection " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                    std::to_string(h) + " does not overlap the " + std::to_string(width) + "x" + std::to_string(height) +
                    " canvas");
    Channel s(width, height, 8);
    for (int64_t yy = t; yy < b; ++yy) std::memset(s.row(static_cast<int32_t>(yy)) + l, 255, static_cast<size_t>(r - l));
    selection = std::move(s);
    selectionRect = VRect{static_cast<int32_t>(t), static_cast<int32_t>(l), static_cast<int32_t>(b), static_cast<int32_t>(r)};
}

VRect Document::selectionBounds() const {
    if (!selection) return canvas();
    if (selectionRect) return *selectionRect;
    VRect r{height, width, 0, 0};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = selection->row(y);
        for (int32_t x = 0; x < width; ++x)
            if (row[x]) {
                r.top = std::min(r.top, y);
                r.bottom = std::max(r.bottom, y + 1);
                r.left = std::min(r.left, x);
                r.right = std::max(r.right, x + 1);
            }
    }
    if (r.bottom <= r.top) return VRect{0, 0, 0, 0};
    return r;
}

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
// A sample as 0..1, the value sampleToUnit gives, inline for one depth.
const std::array<double, 256> kUnit8 = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = i / 255.0;
    return t;
}();
template <int Depth>
inline double unitAt(const uint8_t* row, int32_t x) {
    if constexpr (Depth == 8) {
        return kUnit8[row[x]];
    } else if constexpr (Depth == 16) {
        uint16_t v;
        std::memcpy(&v, row + static_cast<size_t>(x) * 2, 2);
        return v / 32768.0;
    } else {
        float f;
        std::memcpy(&f, row + static_cast<size_t>(x) * 4, 4);
        return f;
    }
}
// unitToSample inline for one depth. lround of a value ≥ 0 is its whole part, plus one when
// what is left is a half or more (that rest is exact in a double); NaN gives 0, what lround's
// result came to in a sample.
template <int Depth>
inline void storeUnit(uint8_t* row, int32_t x, double v) {
    if constexpr (Depth == 32) {
        const float f = static_cast<float>(v);
        std::memcpy(row + static_cast<size_t>(x) * 4, &f, 4);
    } else {
        double scaled = std::clamp(v, 0.0, 1.0) * (Depth == 8 ? 255.0 : 32768.0);
        scaled = scaled == scaled ? scaled : 0.0;
        const int32_t whole = static_cast<int32_t>(scaled);
        const int32_t rounded = whole + (scaled - static_cast<double>(whole) >= 0.5 ? 1 : 0);
        if constexpr (Depth == 8) {
            row[x] = static_cast<uint8_t>(rounded);
        } else {
            const uint16_t s = static_cast<uint16_t>(rounded);
            std::memcpy(row + static_cast<size_t>(x) * 2, &s, 2);
        }
    }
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
            const double ab = px[n];
            if constexpr (Normal && Depth != 32) {
                // An opaque sample over nothing or over opaque: the formula below gives the
                // sample itself, exactly (every term finite), and alpha 1.
                if (as == 1.0 && (ab == 0.0 || ab == 1.0)) {
                    for (int c = 0; c < n; ++c) px[c] = unitAt<Depth>(cr[static_cast<size_t>(c)], lx);
                    px[n] = 1.0;
                    continue;
                }
            }
            const double ar = as + ab * (1 - as);
            for (int c = 0; c < n; ++c) {
                const double cs = unitAt<Depth>(cr[static_cast<size_t>(c)], lx), cb = px[c];
                const double mixed = (1 - ab) * cs + ab * (Normal ? cs : blend(cb, cs));
                px[c] = ((1 - as) * ab * cb + as * mixed) / ar;
            }
            px[n] = ar;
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
            if (as <= 0) continue;
            const double ab = px[n];
            const double ar = as + ab * (1 - as);
            for (int c = 0; c < n; ++c) {
                const double cs = src[c], cb = px[c];
                const double mixed = (1 - ab) * cs + ab * (Normal ? cs : blend(cb, cs));
                px[c] = ((1 - as) * ab * cb + as * mixed) / ar;
            }
            px[n] = ar;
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

int Document::hidingGroup(const Layer& l) const {
    int hiding = -1;
    for (int k = l.group; k >= 0 && k < static_cast<int>(groups.size()); k = groups[static_cast<size_t>(k)].parent)
        if (!groups[static_cast<size_t>(k)].visible) hiding = k;
    return hiding;
}

double Document::groupOpacity(const Layer& l) const {
    double o = 1.0;
    for (int k = l.group; k >= 0 && k < static_cast<int>(groups.size()); k = groups[static_cast<size_t>(k)].parent)
        o *= groups[static_cast<size_t>(k)].opacity;
    return o;
}

std::string Document::groupPath(const Layer& l) const {
    std::string path = l.name;
    for (int k = l.group; k >= 0 && k < static_cast<int>(groups.size()); k = groups[static_cast<size_t>(k)].parent)
        path = groups[static_cast<size_t>(k)].name + "/" + path;
    return "Root/" + path;
}

uint8_t Document::shownOpacity(const Layer& l) const {
    if (l.group < 0) return l.opacity;
    return static_cast<uint8_t>(std::lround(std::clamp(l.opacity * groupOpacity(l), 0.0, 255.0)));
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

void Document::extendLayer(Layer& layer, const VRect& r, int depth) {
    VRect nb{std::min(layer.bounds.top, r.top), std::min(layer.bounds.left, r.left),
             std::max(layer.bounds.bottom, r.bottom), std::max(layer.bounds.right, r.right)};
    if (layer.width() <= 0 || layer.height() <= 0) nb = r;
    if (nb.top == layer.bounds.top && nb.left == layer.bounds.left && nb.bottom == layer.bounds.bottom &&
        nb.right == layer.bounds.right)
        return;
    const int32_t w = nb.right - nb.left, h = nb.bottom - nb.top;
    auto move = [&](const Channel& old, double fill) {
        Channel c(w, h, depth, fill);
        const int b = depth / 8;
        for (int32_t y = 0; y < old.height; ++y)
            std::memcpy(c.row(y + layer.bounds.top - nb.top) + static_cast<size_t>(layer.bounds.left - nb.left) * b,
                        old.row(y), old.rowBytes());
        return c;
    };
    if (!layer.transparency) layer.transparency = Channel(layer.width(), layer.height(), depth, 1.0);
    for (auto& c : layer.color) c = move(c, 0.0);
    layer.transparency = move(*layer.transparency, 0.0);
    layer.bounds = nb;
}

void Document::validate() const {
    if (width <= 0 || height <= 0) throw Error("empty canvas");
    if (imageMode() < 0) throw Error("unsupported mode and depth");
    if (layers.empty()) throw Error("the document has no layer");
    if (isMultichannel() && layers.size() != 1) throw Error("a multichannel document has one set of channels");
    const int n = channelsPerLayer();
    for (const Layer& l : layers) {
        if (static_cast<int>(l.color.size()) != n) throw Error("layer \"" + l.name + "\" has the wrong channel count");
        for (const Channel& c : l.color)
            if (c.width != l.width() || c.height != l.height() || c.depth != depth)
                throw Error("layer \"" + l.name + "\" has channels of the wrong size");
        if (l.transparency && (l.transparency->width != l.width() || l.transparency->height != l.height() ||
                               l.transparency->depth != depth))
            throw Error("layer \"" + l.name + "\" has a transparency of the wrong size");
    }
    for (const AlphaChannel& a : alphas)
        if (a.data.width != width || a.data.height != height || a.data.depth != depth)
            throw Error("alpha channel \"" + a.name + "\" has the wrong size");
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g].parent < -1 || groups[g].parent >= static_cast<int>(g))
            throw Error("layer group \"" + groups[g].name + "\" has a bad parent");
    for (const Layer& l : layers)
        if (l.group < -1 || l.group >= static_cast<int>(groups.size())) throw Error("layer \"" + l.name + "\" is in no known group");
    if (selection && (selection->width != width || selection->height != height || selection->depth != 8))
        throw Error("selection of the wrong size");
}

}  // namespace host
