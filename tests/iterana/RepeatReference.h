// The repeat as its geometry alone says it is, for the tests that check what the engine
// builds: positions −1..n on both axes, row 0 at the bottom, a column's shift down and a
// row's shift right (remainder of the motif size), the copy scaled about its centre,
// flipped top↔bottom (first mirror) and left↔right (second), turned clockwise about its
// centre, later copies over earlier ones, the canvas the pattern size.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/Document.h"

namespace repeatref {

// Straight-alpha RGBA.
struct Rgba {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Rgba() = default;
    Rgba(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_ * 4, 0) {}
    uint8_t* at(int x, int y) { return px.data() + (size_t(y) * w + x) * 4; }
    const uint8_t* at(int x, int y) const { return px.data() + (size_t(y) * w + x) * 4; }
};

// A motif no flip or turn maps onto itself: smooth gradients (kind to resampling) and a
// dark corner block at the top left.
inline host::Document motifDocument(int w, int h, double ppi) {
    host::Document d = host::Document::make(w, h, host::ColorMode::RGB, 8);
    d.hRes = d.vRes = ppi;
    host::Layer& l = d.layers[0];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool corner = x < w / 4 && y < h / 3;
            l.color[0].row(y)[x] = corner ? 20 : static_cast<uint8_t>(40 + 200 * x / std::max(1, w - 1));
            l.color[1].row(y)[x] = corner ? 20 : static_cast<uint8_t>(40 + 200 * y / std::max(1, h - 1));
            l.color[2].row(y)[x] = static_cast<uint8_t>(corner ? 200 : 120);
        }
    return d;
}

// The document's target layer over the rectangle, as the motif (transparent outside the layer).
inline Rgba cut(const host::Document& d, const host::Layer& l, VRect r) {
    Rgba m(r.right - r.left, r.bottom - r.top);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            if (!l.contains(x, y)) continue;
            uint8_t* p = m.at(x - r.left, y - r.top);
            for (int c = 0; c < 3; ++c) p[c] = l.color[c].row(y - l.bounds.top)[x - l.bounds.left];
            p[3] = l.transparency ? l.transparency->row(y - l.bounds.top)[x - l.bounds.left] : 255;
            if (p[3] == 0) p[0] = p[1] = p[2] = 0;  // no colour under full transparency
        }
    (void)d;
    return m;
}

// A layer of the document over the canvas.
inline Rgba onCanvas(const host::Document& d, const host::Layer& l) { return cut(d, l, VRect{0, 0, d.height, d.width}); }

struct CellSet {
    int h, v;
    double rotation = 0;
    bool mirrorA = false, mirrorB = false;
    float scale = 1.0f;
};

struct Case {
    const char* name;
    int motifW, motifH;
    double ppi;
    int nH, nV;
    float offH, offV;          // pixels
    std::vector<CellSet> cells;  // the active cells (all others off)
    double patternW = 0, patternH = 0;  // 0: motif × count
    std::string selection;     // --selection X,Y,W,H
    bool layered = false;      // a 3-layer .ora, --target-layer 1
    bool exact = true;
};

// One placed copy: its top-left before turning, and what is done to it.
struct Placement {
    double x, y;
    const CellSet* cell;
};

inline std::vector<Placement> placements(const Case& c, double W, double H, double PW, double PH) {
    std::vector<Placement> out;
    for (int i = -1; i <= c.nH; ++i) {
        const int col = i == -1 ? c.nH - 1 : i == c.nH ? 0 : i;
        for (int k = -1; k <= c.nV; ++k) {
            const int row = k == -1 ? 0 : k == c.nV ? c.nV - 1 : c.nV - 1 - k;
            for (const CellSet& cs : c.cells)
                if (cs.h == col && cs.v == row) {
                    const double dy = std::fmod(double(c.offV) * col, H), dx = std::fmod(double(c.offH) * row, W);
                    out.push_back({PW * i / c.nH + dx, PH * k / c.nV + dy, &cs});
                }
        }
    }
    return out;
}

// Bilinear sample of premultiplied values at (u, v) in pixel-centre coordinates.
inline void sample(const Rgba& m, double u, double v, double out[4]) {
    for (int c = 0; c < 4; ++c) out[c] = 0;
    const double fu = std::floor(u - 0.5), fv = std::floor(v - 0.5);
    const double wu = u - 0.5 - fu, wv = v - 0.5 - fv;
    for (int k = 0; k < 4; ++k) {
        const int x = int(fu) + (k & 1), y = int(fv) + (k >> 1);
        if (x < 0 || y < 0 || x >= m.w || y >= m.h) continue;
        const double wgt = ((k & 1) ? wu : 1 - wu) * ((k >> 1) ? wv : 1 - wv);
        const uint8_t* p = m.at(x, y);
        const double a = p[3] / 255.0;
        for (int c = 0; c < 3; ++c) out[c] += wgt * p[c] * a;
        out[3] += wgt * a;
    }
}

// The copies layer as the repeat's geometry says it is.
inline Rgba reference(const Case& c, const Rgba& motif, int PW, int PH) {
    Rgba canvas(PW, PH);
    const double W = motif.w, H = motif.h;
    for (const Placement& p : placements(c, W, H, PW, PH)) {
        const CellSet& cs = *p.cell;
        const int q = ((int(std::lround(cs.rotation / 90.0)) % 4) + 4) % 4;
        const bool quarter = std::fabs(cs.rotation - 90.0 * std::lround(cs.rotation / 90.0)) < 1e-9 && cs.scale == 1.0f;
        const double x0 = std::round(p.x), y0 = std::round(p.y);
        auto paint = [&](int x, int y, const double pm[4]) {
            if (x < 0 || y < 0 || x >= PW || y >= PH || pm[3] <= 0) return;
            uint8_t* d = canvas.at(x, y);
            const double da = d[3] / 255.0, sa = pm[3], oa = sa + da * (1 - sa);
            for (int k = 0; k < 3; ++k) d[k] = uint8_t(std::lround((pm[k] * 255 / 255.0 + d[k] * da * (1 - sa)) / oa));
            d[3] = uint8_t(std::lround(oa * 255));
        };
        // Source pixel of the mirrored motif.
        auto mirrored = [&](int x, int y) {
            if (cs.mirrorA) y = motif.h - 1 - y;
            if (cs.mirrorB) x = motif.w - 1 - x;
            return motif.at(x, y);
        };
        if (quarter) {
            const int w = (q % 2) ? motif.h : motif.w, h = (q % 2) ? motif.w : motif.h;
            // A quarter turn about the centre; an odd difference of the sides rounds towards the top left.
            const int left = int(x0) + int(std::floor((motif.w - w) / 2.0)), top = int(y0) + int(std::floor((motif.h - h) / 2.0));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int sx = x, sy = y;
                    if (q == 1) sx = y, sy = motif.h - 1 - x;
                    if (q == 2) sx = motif.w - 1 - x, sy = motif.h - 1 - y;
                    if (q == 3) sx = motif.w - 1 - y, sy = x;
                    const uint8_t* s = mirrored(sx, sy);
                    const double pm[4] = {s[0] * (s[3] / 255.0), s[1] * (s[3] / 255.0), s[2] * (s[3] / 255.0), s[3] / 255.0};
                    paint(left + x, top + y, pm);
                }
            continue;
        }
        // Resampled: each canvas pixel's centre mapped back through turn, scale and mirror.
        Rgba m(motif.w, motif.h);
        for (int y = 0; y < motif.h; ++y)
            for (int x = 0; x < motif.w; ++x) std::memcpy(m.at(x, y), mirrored(x, y), 4);
        const double cx = x0 + W / 2, cy = y0 + H / 2, s = cs.scale;
        if (cs.rotation == 0) {
            // A scaled copy fills its own box, round(W × s) by round(H × s), about the centre.
            const int w = int(std::lround(W * s)), h = int(std::lround(H * s));
            const int left = int(x0) + int(std::floor((W - w) / 2.0)), top = int(y0) + int(std::floor((H - h) / 2.0));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double u = std::clamp((x + 0.5) * W / w, 0.5, W - 0.5), v = std::clamp((y + 0.5) * H / h, 0.5, H - 0.5);
                    double pm[4];
                    sample(m, u, v, pm);
                    paint(left + x, top + y, pm);
                }
            continue;
        }
        const double t = cs.rotation * M_PI / 180, ct = std::cos(t), st = std::sin(t);
        const double reach = (W + H) * s;
        for (int y = int(cy - reach); y <= int(cy + reach); ++y)
            for (int x = int(cx - reach); x <= int(cx + reach); ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const double ux = (dx * ct + dy * st) / s + W / 2, uy = (-dx * st + dy * ct) / s + H / 2;
                double pm[4];
                sample(m, ux, uy, pm);
                for (int k = 0; k < 3; ++k) pm[k] /= 1.0;
                if (pm[3] > 0) {
                    const double col[4] = {pm[0], pm[1], pm[2], pm[3]};
                    paint(x, y, col);
                }
            }
    }
    return canvas;
}

struct Differences {
    double mean = 0;
    int over = 0;  // samples more than 48 levels apart
    int alphaMismatch = 0;
};
inline Differences compareImages(const Rgba& a, const Rgba& b) {
    Differences d;
    double sum = 0;
    for (size_t i = 0; i < a.px.size(); i += 4) {
        if ((a.px[i + 3] > 127) != (b.px[i + 3] > 127)) ++d.alphaMismatch;
        for (int c = 0; c < 4; ++c) {
            const int x = c < 3 ? a.px[i + c] * a.px[i + 3] / 255 : a.px[i + c], y = c < 3 ? b.px[i + c] * b.px[i + 3] / 255 : b.px[i + c];
            sum += std::abs(x - y);
            if (std::abs(x - y) > 48) ++d.over;
        }
    }
    d.mean = sum / double(a.px.size());
    return d;
}

}  // namespace repeatref
