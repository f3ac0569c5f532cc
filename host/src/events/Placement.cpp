// 'move', 'Flip' and 'Trnf' on the target layer. Moves, flips and quarter turns move
// samples exactly at the document's depth; other angles and scales resample premultiplied
// samples: bilinear when enlarging or turning, area average when shrinking.
//
// Turns and scales are about the centre of the layer's bounds. Where a quarter turn swaps
// sides of different parity ((W − H) odd), the centre falls between pixels: the turned
// layer's left and top are the old ones plus ⌊(W − H) ÷ 2⌋ and ⌊(H − W) ÷ 2⌋, rounded down,
// so the turned layer sits half a pixel towards the top left.
#include <cmath>
#include <cstring>

#include <foundation/Sizes.h>

#include "../HostInternal.h"
#include "Events.h"
#include "host/Formats.h"

namespace host::events {

namespace {
constexpr uint32_t kTo = PIFourCC('T', ' ', ' ', ' ');
constexpr uint32_t kOffsetClass = PIFourCC('O', 'f', 's', 't');
constexpr uint32_t kHorizontal = PIFourCC('H', 'r', 'z', 'n'), kVertical = PIFourCC('V', 'r', 't', 'c');

// Hrzn and Vrtc of an 'Ofst' object, in pixels.
void offsetOf(const Value& v, const Document& doc, int32_t& dx, int32_t& dy) {
    if (v.objectClass != kOffsetClass || !v.object) refuse();
    dx = distancePixels(need(v.object.get(), kHorizontal, typeUnitFloat), doc.hRes);
    dy = distancePixels(need(v.object.get(), kVertical, typeUnitFloat), doc.vRes);
}

bool move(Session&, Document& doc, const Descriptor* in) {
    checkTargetLayer(in);
    Layer& l = targetLayer(doc);
    int32_t dx = 0, dy = 0;
    offsetOf(need(in, kTo, typeObject), doc, dx, dy);
    if (dx == 0 && dy == 0) return false;
    l.bounds = shiftedBounds(l.bounds, dx, dy);
    return true;
}

// Every plane of the layer through one sample mapping: out(x, y) = in(map(x, y)).
template <class Map>
void remap(Layer& l, int32_t w, int32_t h, Map map) {
    for (Channel& c : l.color) c = remapped(c, w, h, map);
    if (l.transparency) *l.transparency = remapped(*l.transparency, w, h, map);
}

bool flip(Session&, Document& doc, const Descriptor* in) {
    checkTargetLayer(in);
    Layer& l = targetLayer(doc);
    const uint32_t axis = enumValue(need(in, PIFourCC('A', 'x', 'i', 's'), typeEnumerated), PIFourCC('O', 'r', 'n', 't'));
    const int32_t w = l.width(), h = l.height();
    if (axis == kVertical) remap(l, w, h, [h](int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = x, sy = h - 1 - y; });
    else if (axis == kHorizontal) remap(l, w, h, [w](int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = w - 1 - x, sy = y; });
    else refuse();
    return w > 0 && h > 0;
}

// Premultiplied samples of a layer, colour planes then alpha, one float each.
struct Image {
    int32_t w = 0, h = 0;
    int n = 0;
    std::vector<float> px;
    float* at(int32_t x, int32_t y) { return px.data() + (static_cast<size_t>(y) * w + x) * n; }
    const float* at(int32_t x, int32_t y) const { return px.data() + (static_cast<size_t>(y) * w + x) * n; }
};

Image premultiplied(const Layer& l) {
    Image im;
    im.w = l.width(), im.h = l.height(), im.n = static_cast<int>(l.color.size()) + 1;
    im.px.resize(fdn::sizeOf(im.w, im.h, im.n).saturated());
    if (l.color.empty() || l.color[0].depth == 8) {
        const size_t nc = l.color.size();
        for (int32_t y = 0; y < im.h; ++y) {
            const uint8_t* a = l.transparency ? l.transparency->row(y) : nullptr;
            for (int32_t x = 0; x < im.w; ++x) {
                float* p = im.at(x, y);
                const float av = a ? a[x] / 255.0f : 1.0f;
                for (size_t c = 0; c < nc; ++c) p[c] = l.color[c].row(y)[x] / 255.0f * av;
                p[im.n - 1] = av;
            }
        }
        return im;
    }
    for (int32_t y = 0; y < im.h; ++y)
        for (int32_t x = 0; x < im.w; ++x) {
            float* p = im.at(x, y);
            const float a = l.transparency ? static_cast<float>(l.transparency->get(x, y)) : 1.0f;
            for (size_t c = 0; c < l.color.size(); ++c) p[c] = static_cast<float>(l.color[c].get(x, y)) * a;
            p[im.n - 1] = a;
        }
    return im;
}

void store(const Image& im, Layer& l, const VRect& bounds, int depth) {
    Layer n = blankLayer(l.name, bounds, im.n - 1, depth, true);
    auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    if (depth == 8) {
        for (int32_t y = 0; y < im.h; ++y) {
            uint8_t* ar = n.transparency->row(y);
            for (int32_t x = 0; x < im.w; ++x) {
                const float* p = im.at(x, y);
                const float a = std::clamp(p[im.n - 1], 0.0f, 1.0f);
                for (int c = 0; c < im.n - 1; ++c) n.color[static_cast<size_t>(c)].row(y)[x] = a > 0 ? byte(p[c] / a) : 0;
                ar[x] = byte(a);
            }
        }
        l.color = std::move(n.color);
        l.transparency = std::move(n.transparency);
        l.bounds = bounds;
        return;
    }
    for (int32_t y = 0; y < im.h; ++y)
        for (int32_t x = 0; x < im.w; ++x) {
            const float* p = im.at(x, y);
            const float a = std::clamp(p[im.n - 1], 0.0f, 1.0f);
            for (int c = 0; c < im.n - 1; ++c) n.color[static_cast<size_t>(c)].set(x, y, a > 0 ? std::clamp(p[c] / a, 0.0f, 1.0f) : 0.0);
            n.transparency->set(x, y, a);
        }
    l.color = std::move(n.color);
    l.transparency = std::move(n.transparency);
    l.bounds = bounds;
}

// One axis resampled to `to` samples: area average when shrinking, bilinear (edges held)
// when enlarging.
Image resampleAxis(const Image& in, int32_t to, bool horizontal) {
    const int32_t from = horizontal ? in.w : in.h;
    Image out;
    out.n = in.n;
    out.w = horizontal ? to : in.w;
    out.h = horizontal ? in.h : to;
    out.px.assign(fdn::sizeOf(out.w, out.h, out.n).saturated(), 0.0f);
    const double ratio = static_cast<double>(from) / to;
    const int32_t lines = horizontal ? in.h : in.w;
    auto src = [&](int32_t i, int32_t line) { return horizontal ? in.at(i, line) : in.at(line, i); };
    for (int32_t i = 0; i < to; ++i) {
        if (to < from) {
            const double s0 = i * ratio, s1 = (i + 1) * ratio;
            for (int32_t line = 0; line < lines; ++line) {
                float* d = horizontal ? out.at(i, line) : out.at(line, i);
                for (int32_t k = static_cast<int32_t>(s0); k < from && k < s1; ++k) {
                    const double wgt = (std::min<double>(k + 1, s1) - std::max<double>(k, s0)) / ratio;
                    const float* s = src(k, line);
                    for (int c = 0; c < in.n; ++c) d[c] += static_cast<float>(s[c] * wgt);
                }
            }
        } else {
            const double pos = std::clamp((i + 0.5) * ratio - 0.5, 0.0, static_cast<double>(from - 1));
            const int32_t k0 = static_cast<int32_t>(pos), k1 = std::min(k0 + 1, from - 1);
            const float f = static_cast<float>(pos - k0);
            for (int32_t line = 0; line < lines; ++line) {
                float* d = horizontal ? out.at(i, line) : out.at(line, i);
                const float *a = src(k0, line), *b = src(k1, line);
                for (int c = 0; c < in.n; ++c) d[c] = a[c] + (b[c] - a[c]) * f;
            }
        }
    }
    return out;
}

// Turned by `deg` clockwise about the centre of `b`; the new bounds in `nb`.
Image turn(const Image& in, const VRect& b, double deg, VRect& nb) {
    const double t = deg * M_PI / 180.0, cs = std::cos(t), sn = std::sin(t);
    const double cx = b.left + in.w / 2.0, cy = b.top + in.h / 2.0;
    nb = checked(fdn::turned(bounds(b), deg));
    Image out;
    out.n = in.n, out.w = nb.right - nb.left, out.h = nb.bottom - nb.top;
    out.px.assign(fdn::sizeOf(out.w, out.h, out.n).saturated(), 0.0f);
    for (int32_t y = 0; y < out.h; ++y)
        for (int32_t x = 0; x < out.w; ++x) {
            const double dx = nb.left + x + 0.5 - cx, dy = nb.top + y + 0.5 - cy;
            // The source point, in sample index space (centres at .5 less).
            const double u = cx + dx * cs + dy * sn - b.left - 0.5, v = cy - dx * sn + dy * cs - b.top - 0.5;
            const double fu = std::floor(u), fv = std::floor(v);
            const int32_t x0 = static_cast<int32_t>(fu), y0 = static_cast<int32_t>(fv);
            if (x0 < -1 || y0 < -1 || x0 >= in.w || y0 >= in.h) continue;
            const float wu = static_cast<float>(u - fu), wv = static_cast<float>(v - fv);
            float* d = out.at(x, y);
            for (int k = 0; k < 4; ++k) {
                const int32_t sx = x0 + (k & 1), sy = y0 + (k >> 1);
                if (sx < 0 || sy < 0 || sx >= in.w || sy >= in.h) continue;
                const float wgt = ((k & 1) ? wu : 1 - wu) * ((k >> 1) ? wv : 1 - wv);
                const float* s = in.at(sx, sy);
                for (int c = 0; c < in.n; ++c) d[c] += s[c] * wgt;
            }
        }
    return out;
}

bool transform(Session&, Document& doc, const Descriptor* in) {
    checkTargetLayer(in);
    Layer& l = targetLayer(doc);
    if (const Value* v = optional(in, PIFourCC('F', 'T', 'c', 's'), typeEnumerated))
        if (enumValue(*v, PIFourCC('Q', 'C', 'S', 't')) != PIFourCC('Q', 'c', 's', 'a')) refuse();
    double sx = 100, sy = 100, angle = 0;
    if (const Value* v = optional(in, PIFourCC('W', 'd', 't', 'h'), typeUnitFloat)) sx = unitValue(*v, unitPercent, 1e7);
    if (const Value* v = optional(in, PIFourCC('H', 'g', 'h', 't'), typeUnitFloat)) sy = unitValue(*v, unitPercent, 1e7);
    if (const Value* v = optional(in, PIFourCC('A', 'n', 'g', 'l'), typeUnitFloat)) angle = unitValue(*v, unitAngle, 1e7);
    if (sx <= 0 || sy <= 0) refuse();
    int32_t ox = 0, oy = 0;
    if (const Value* v = optional(in, kOffsetClass, typeObject)) offsetOf(*v, doc, ox, oy);
    // 'T   ' (an offset object as the scale carries it) is taken and not applied: the
    // transform stays about the layer's centre.
    if (const Value* v = optional(in, kTo, typeObject)) {
        int32_t ix, iy;
        offsetOf(*v, doc, ix, iy);
    }
    const int32_t w = l.width(), h = l.height();
    if (w <= 0 || h <= 0) refuse();
    // Every rectangle the transform makes (the scaled layer, the turned one and where the
    // offset puts it) is within the host's limits before anything is resampled; the repeat
    // works out the same ones before it plays.
    const fdn::Bounds scaledBox = fdn::scaled(bounds(l.bounds), sx, sy);
    const fdn::Bounds turnedBox = fdn::turned(scaledBox, angle);
    const VRect sb = checked(scaledBox);
    checked(turnedBox);
    checked(fdn::shifted(turnedBox, ox, oy));
    const int32_t nw = sb.right - sb.left, nh = sb.bottom - sb.top;
    double a = std::fmod(angle, 360.0);
    if (a < 0) a += 360.0;
    const int turns = fdn::quarterTurns(angle);
    if (nw == w && nh == h && turns == 0 && ox == 0 && oy == 0) return false;

    // One axis at a time: the wider pass goes second when the first would pass the limit.
    const bool verticalFirst = nh != h && int64_t(nw) * h > kMaxPixels;

    Layer next = l;
    VRect b = l.bounds;
    if (nw != w || nh != h) {
        Image im = premultiplied(next);
        if (verticalFirst) im = resampleAxis(im, nh, false);
        if (nw != w) im = resampleAxis(im, nw, true);
        if (nh != h && !verticalFirst) im = resampleAxis(im, nh, false);
        b = sb;
        store(im, next, b, doc.depth);
    }
    const int32_t cw = next.width(), ch = next.height();
    if (turns == 1 || turns == 3) {
        if (turns == 1) remap(next, ch, cw, [ch](int32_t x, int32_t y, int32_t& s, int32_t& t) { s = y, t = ch - 1 - x; });
        else remap(next, ch, cw, [cw](int32_t x, int32_t y, int32_t& s, int32_t& t) { s = cw - 1 - y, t = x; });
        b = checked(fdn::turned(bounds(b), a));
    } else if (turns == 2) {
        remap(next, cw, ch, [cw, ch](int32_t x, int32_t y, int32_t& s, int32_t& t) { s = cw - 1 - x, t = ch - 1 - y; });
    } else if (turns < 0) {
        VRect nb;
        Image im = turn(premultiplied(next), b, a, nb);
        store(im, next, nb, doc.depth);
        b = nb;
    }
    next.bounds = checked(fdn::shifted(bounds(b), ox, oy));
    l = std::move(next);
    return true;
}

}  // namespace

void registerPlacementEvents(Session& s) {
    s.registerEvent("move", handler("Move", move));
    s.registerEvent("Flip", handler("Flip Layer", flip));
    s.registerEvent("Trnf", handler("Free Transform", transform));
}

}  // namespace host::events
