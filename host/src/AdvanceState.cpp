// advanceState: the areas a filter asks for handed to it (inData, outData, maskData from the
// target's planes, sampled and padded where it asks so), and the outData it hands back written
// into the target layer at the next call or at the end.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include <foundation/Sizes.h>

#include "host/FilterRun.h"

#include "HostInternal.h"

namespace host {
namespace {

constexpr size_t kBufferLimit = size_t(1) << 32;

bool emptyRect(const VRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Whether a plane's n samples equal one sample of every np in interleaved samples.
bool sameSamples(const uint8_t* plane, const uint8_t* interleaved, size_t n, int np, int bps) {
    if (np == 1) return std::memcmp(plane, interleaved, n * static_cast<size_t>(bps)) == 0;
    const size_t step = static_cast<size_t>(np) * bps;
    if (bps == 1 && np >= 2 && np <= 4)
        return np == 2 ? samePlaneSamples<2>(plane, interleaved, n)
               : np == 3 ? samePlaneSamples<3>(plane, interleaved, n)
                         : samePlaneSamples<4>(plane, interleaved, n);
    if (bps == 1) {
        uint8_t diff = 0;
        for (size_t x = 0; x < n; ++x) diff |= static_cast<uint8_t>(plane[x] ^ interleaved[x * step]);
        return diff == 0;
    }
    for (size_t x = 0; x < n; ++x)
        if (std::memcmp(plane + x * bps, interleaved + x * step, static_cast<size_t>(bps)) != 0) return false;
    return true;
}

// Padding value of a depth for 0..255.
void paddingSample(uint8_t* p, int depth, int pad) {
    switch (depth) {
    case 8: *p = static_cast<uint8_t>(pad); break;
    case 16: {
        const uint16_t v = static_cast<uint16_t>((pad * 32768 + 127) / 255);
        std::memcpy(p, &v, 2);
        break;
    }
    default: {
        const float f = pad / 255.0f;
        std::memcpy(p, &f, 4);
    }
    }
}

// What a buffer is filled from: the target's colour planes then its transparency, or the
// selection for the mask, with the document position of the first sample of each.
struct Planes {
    const Document& doc;
    const Layer& layer;
    bool mask;
    int sampleBytes() const { return mask ? 1 : doc.depth / 8; }
    const Channel* plane(int p) const {
        if (mask) return &*doc.selection;
        if (p < static_cast<int>(layer.color.size())) return &layer.color[p];
        return layer.transparency ? &*layer.transparency : nullptr;
    }
    int32_t left() const { return mask ? 0 : layer.bounds.left; }
    int32_t top() const { return mask ? 0 : layer.bounds.top; }
};

// An area as the record asks for it: rectangle r in coordinates scaled by rate, planes lo..hi.
struct Area {
    VRect r;
    int lo, hi;
    Fixed rate;
    int16_t padding;
    int planes() const { return hi - lo + 1; }
};

// At rate 1 a rectangle inside the canvas and inside every plane's data is a plain copy of
// the planes: each of its samples is copied, so the buffer is not cleared first.
bool plainCopy(const Planes& src, const Area& a) {
    const VRect& r = a.r;
    if (a.rate != (1 << 16) || r.left < 0 || r.top < 0 || r.right > src.doc.width || r.bottom > src.doc.height) return false;
    for (int p = 0; p < a.planes(); ++p) {
        const Channel* ch = src.plane(a.lo + p);
        if (!ch || r.left - src.left() < 0 || r.top - src.top() < 0 || r.right - src.left() > ch->width ||
            r.bottom - src.top() > ch->height)
            return false;
    }
    return true;
}

// The rows of each plane spread over the interleaved buffer, band by band on the workers.
void copyPlanes(const Planes& src, const Area& a, uint8_t* buf, int32_t rowBytes) {
    const VRect& r = a.r;
    const int np = a.planes(), sb = src.sampleBytes();
    const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
    const int32_t ox = src.left(), oy = src.top();
    if (sb == 1 && (np == 3 || np == 4)) {
        forRowBands(h, static_cast<size_t>(rowBytes), [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                const uint8_t* rows[4] = {};
                for (int p = 0; p < np; ++p) rows[p] = src.plane(a.lo + p)->row(static_cast<int32_t>(r.top + y - oy)) + (r.left - ox);
                uint8_t* out = buf + static_cast<size_t>(y) * rowBytes;
                if (np == 3) interleaveRow<3>(out, rows, static_cast<size_t>(w));
                else interleaveRow<4>(out, rows, static_cast<size_t>(w));
            }
        });
        return;
    }
    forRowBands(h, static_cast<size_t>(rowBytes), [&](int64_t y0, int64_t y1) {
        for (int p = 0; p < np; ++p) {
            const Channel* ch = src.plane(a.lo + p);
            for (int64_t y = y0; y < y1; ++y) {
                const uint8_t* row = ch->row(static_cast<int32_t>(r.top + y - oy)) + static_cast<size_t>(r.left - ox) * sb;
                uint8_t* out = buf + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(p) * sb;
                if (np == 1) std::memcpy(out, row, static_cast<size_t>(w) * sb);
                else if (sb == 1)
                    for (int64_t x = 0; x < w; ++x) out[x * np] = row[x];
                else
                    for (int64_t x = 0; x < w; ++x) std::memcpy(out + x * np * sb, row + x * sb, static_cast<size_t>(sb));
            }
        }
    });
}

// Each sample from the source pixel its scaled position falls on (point sampling); outside the
// canvas the padding (a value, edge replication, zero or the error), outside a plane's data a
// transparent zero. The buffer starts cleared.
OSErr samplePlanes(const Planes& src, const Area& a, uint8_t* buf, int32_t rowBytes) {
    const VRect& r = a.r;
    const Document& doc = src.doc;
    const double rate = a.rate / 65536.0;
    const int np = a.planes(), sb = src.sampleBytes();
    const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
    const int16_t padding = a.padding;
    uint8_t pad[4];
    const bool replicate = padding == plugInWantsEdgeReplication;
    if (padding >= 0) paddingSample(pad, src.mask ? 8 : doc.depth, std::min<int>(padding, 255));
    else std::memset(pad, 0, sizeof pad);
    std::vector<int64_t> sxs(static_cast<size_t>(w));
    for (int64_t x = 0; x < w; ++x) sxs[x] = static_cast<int64_t>(std::floor((r.left + x) * rate));
    // Columns whose source lies inside the canvas form one run (the mapping is monotonic);
    // inside it a row is a strided copy, outside it each sample is padded.
    int64_t runLo = w, runHi = w;
    for (int64_t x = 0; x < w; ++x)
        if (sxs[x] >= 0 && sxs[x] < doc.width) {
            if (runLo == w) runLo = x;
            runHi = x + 1;
        }
    if (runLo == w) runLo = runHi = 0;
    for (int64_t y = 0; y < h; ++y) {
        int64_t sy = static_cast<int64_t>(std::floor((r.top + y) * rate));
        uint8_t* out = buf + static_cast<size_t>(y) * rowBytes;
        const bool rowInside = sy >= 0 && sy < doc.height;
        for (int p = 0; p < np; ++p) {
            const Channel* ch = src.plane(a.lo + p);
            const int32_t ox = src.left(), oy = src.top();
            auto slow = [&](int64_t x) -> bool {
                int64_t sx = sxs[x], yy = sy;
                uint8_t* dst = out + static_cast<size_t>(x * np + p) * sb;
                const bool outside = sx < 0 || yy < 0 || sx >= doc.width || yy >= doc.height;
                if (outside) {
                    if (padding == plugInWantsErrorOnBoundsException) return false;
                    if (!replicate) {
                        std::memcpy(dst, pad, static_cast<size_t>(sb));
                        return true;
                    }
                    sx = std::clamp<int64_t>(sx, 0, doc.width - 1);
                    yy = std::clamp<int64_t>(yy, 0, doc.height - 1);
                }
                const int64_t cx = sx - ox, cy = yy - oy;
                if (!ch || cx < 0 || cy < 0 || cx >= ch->width || cy >= ch->height) return true;  // transparent zero
                std::memcpy(dst, ch->row(static_cast<int32_t>(cy)) + cx * sb, static_cast<size_t>(sb));
                return true;
            };
            const int64_t cy = sy - oy;
            const bool fast = rowInside && ch && cy >= 0 && cy < ch->height;
            for (int64_t x = 0; x < w; ++x) {
                if (fast && x == runLo) {
                    // Inside the canvas: copy where the channel has data, zero elsewhere.
                    const uint8_t* row = ch->row(static_cast<int32_t>(cy));
                    for (; x < runHi; ++x) {
                        const int64_t cx = sxs[x] - ox;
                        if (cx < 0 || cx >= ch->width) continue;
                        uint8_t* dst = out + static_cast<size_t>(x * np + p) * sb;
                        if (sb == 1) *dst = row[cx];
                        else std::memcpy(dst, row + cx * sb, static_cast<size_t>(sb));
                    }
                    if (x >= w) break;
                }
                if (!slow(x)) return filterBadParameters;
            }
        }
    }
    return noErr;
}

// One area into its buffer: its size bounded first, then a plain copy of the planes or their
// samples one by one. `copied` says which.
OSErr fillBuffer(const Planes& src, const Area& a, SampleBytes& buf, int32_t& rowBytes, bool* copied = nullptr) {
    if (a.rate <= 0) return filterBadParameters;
    const int np = a.planes(), sb = src.sampleBytes();
    const int64_t w = int64_t(a.r.right) - a.r.left, h = int64_t(a.r.bottom) - a.r.top;
    const size_t bytes = fdn::sizeOf(w, h, np, sb).saturated();
    if (w > (int64_t(1) << 24) || h > (int64_t(1) << 24) || bytes > kBufferLimit) return memFullErr;
    const bool whole = plainCopy(src, a);
    try {
        buf.resize(bytes);
        if (!whole) std::memset(buf.data(), 0, bytes);
    } catch (...) {
        return memFullErr;
    }
    rowBytes = static_cast<int32_t>(w * np * sb);
    if (copied) *copied = whole;
    if (!whole) return samplePlanes(src, a, buf.data(), rowBytes);
    copyPlanes(src, a, buf.data(), rowBytes);
    return noErr;
}

}  // namespace

// How far through the filter rectangle the plug-in is: the rows it asks for, read or written
// back (the rows written are copied once the plug-in hands them back).
void FilterRun::reportRows(const VRect& in, const VRect& out) const {
    const VRect& fr = big_.filterRect32;
    const int64_t rows = int64_t(fr.bottom) - fr.top;
    if (rows <= 0) return;
    if (!emptyRect(out)) {
        session_.reportProgress("write-back", std::clamp<int64_t>(out.top - fr.top, 0, rows), rows);
    } else if (!emptyRect(in) && rec_.inputRate > 0) {
        const int64_t bottom = static_cast<int64_t>(std::ceil(in.bottom * (rec_.inputRate / 65536.0)));
        session_.reportProgress("reading", std::clamp<int64_t>(bottom - fr.top, 0, rows), rows);
    }
}

OSErr FilterRun::advance() {
    ++advances_;
    flush();
    if (session_.faults.advanceStateError && advances_ > session_.faults.advanceStateAfter)
        return session_.faults.advanceStateError;
    const VRect ir = rectIn(), orr = rectOut(), mr = rectMask();
    reportRows(ir, orr);
    rec_.inData = rec_.outData = rec_.maskData = nullptr;
    rec_.inRowBytes = rec_.outRowBytes = rec_.maskRowBytes = 0;
    const int planes = planesOfTarget();
    const int bps = doc_.depth / 8;
    const Planes target{doc_, doc_.isMultichannel() ? doc_.layers[0] : doc_.target(), false};
    if (!emptyRect(ir)) {
        if (rec_.inLoPlane < 0 || rec_.inHiPlane >= planes || rec_.inLoPlane > rec_.inHiPlane) return filterBadParameters;
        int32_t rb = 0;
        if (OSErr e = fillBuffer(target, Area{ir, rec_.inLoPlane, rec_.inHiPlane, rec_.inputRate, rec_.inputPadding}, in_, rb))
            return e;
        rec_.inData = in_.data();
        rec_.inRowBytes = rb;
        rec_.inColumnBytes = (rec_.inHiPlane - rec_.inLoPlane + 1) * bps;
        rec_.inPlaneBytes = bps;
    }
    if (!emptyRect(orr)) {
        if (rec_.outLoPlane < 0 || rec_.outHiPlane >= planes || rec_.outLoPlane > rec_.outHiPlane) return filterBadParameters;
        if (OSErr e = aboutToWrite(orr)) return e;
        int32_t rb = 0;
        bool copied = false;
        if (OSErr e = fillBuffer(target, Area{orr, rec_.outLoPlane, rec_.outHiPlane, 1 << 16, 0}, out_, rb, &copied)) return e;
        rec_.outData = out_.data();
        rec_.outRowBytes = rb;
        rec_.outColumnBytes = (rec_.outHiPlane - rec_.outLoPlane + 1) * bps;
        rec_.outPlaneBytes = bps;
        pending_ = Pending{orr, rec_.outLoPlane, rec_.outHiPlane, rb, copied};
        // A plain copy of the planes is compared with the planes themselves at the flush; only
        // a padded or partial area keeps a copy of what it was given.
        if (copied) outGiven_ = SampleBytes();
        else outGiven_ = out_;
    }
    if (!emptyRect(mr) && doc_.selection) {
        int32_t rb = 0;
        const Planes mask{doc_, target.layer, true};
        if (OSErr e = fillBuffer(mask, Area{mr, 0, 0, rec_.maskRate, rec_.maskPadding}, mask_, rb)) return e;
        rec_.maskData = mask_.data();
        rec_.maskRowBytes = rb;
    }
    return noErr;
}

void FilterRun::flush() {
    if (!pending_) return;
    const Pending pd = *pending_;
    pending_.reset();
    if (out_.empty()) return;
    const VRect r = pd.rect;
    Layer& layer = doc_.isMultichannel() ? doc_.layers[0] : doc_.target();
    const int bps = doc_.depth / 8;
    const int np = pd.hi - pd.lo + 1;
    auto planeAt = [&](int plane) -> Channel* {
        return plane < static_cast<int>(layer.color.size()) ? &layer.color[plane]
               : layer.transparency                        ? &*layer.transparency
                                                           : nullptr;
    };
    // Pixels handed back as they were given write nothing: no layer grows, nothing changes.
    // A plain copy is compared with the planes it was copied from (they cover the area, so
    // writing it equal would change no sample); anything else with the copy kept of it.
    if (pd.copied) {
        bool covered = true;
        for (int p = 0; covered && p < np; ++p) {
            const Channel* ch = planeAt(pd.lo + p);
            covered = ch && r.left - layer.bounds.left >= 0 && r.top - layer.bounds.top >= 0 &&
                      r.right - layer.bounds.left <= ch->width && r.bottom - layer.bounds.top <= ch->height;
        }
        if (covered) {
            const size_t n = static_cast<size_t>(r.right - r.left);
            std::atomic<bool> differs{false};
            forRowBands(int64_t(r.bottom) - r.top, static_cast<size_t>(pd.rowBytes), [&](int64_t y0, int64_t y1) {
                for (int64_t y = y0; y < y1 && !differs.load(std::memory_order_relaxed); ++y) {
                    const uint8_t* src = out_.data() + static_cast<size_t>(y) * pd.rowBytes;
                    for (int p = 0; p < np; ++p) {
                        const uint8_t* d = planeAt(pd.lo + p)->row(static_cast<int32_t>(r.top + y - layer.bounds.top)) +
                                           static_cast<size_t>(r.left - layer.bounds.left) * bps;
                        if (!sameSamples(d, src + static_cast<size_t>(p) * bps, n, np, bps)) {
                            differs.store(true, std::memory_order_relaxed);
                            return;
                        }
                    }
                }
            });
            if (!differs.load()) return;
        }
    } else if (out_ == outGiven_) {
        return;
    }
    const VRect clip{std::max(0, r.top), std::max(0, r.left), std::min(doc_.height, r.bottom), std::min(doc_.width, r.right)};
    if (emptyRect(clip)) return;
    if (!doc_.isMultichannel() && layer.transparency) {
        // A layer that grows takes new rows and columns: the copy as it was is made whole first.
        const VRect& b = layer.bounds;
        if (clip.top < b.top || clip.left < b.left || clip.bottom > b.bottom || clip.right > b.right) keepAllRows();
        Document::extendLayer(layer, clip, doc_.depth);
    }
    if (!doc_.selection) {
        // Every pixel of the layer under the rectangle takes its output: plane rows gathered
        // from the interleaved buffer.
        const int32_t x0 = std::max(clip.left, layer.bounds.left), x1 = std::min(clip.right, layer.bounds.right);
        const int32_t y0 = std::max(clip.top, layer.bounds.top), y1 = std::min(clip.bottom, layer.bounds.bottom);
        if (x1 > x0 && y1 > y0) {
            const size_t n = static_cast<size_t>(x1 - x0);
            bool allPlanes = bps == 1 && (np == 3 || np == 4);
            for (int p = 0; allPlanes && p < np; ++p) allPlanes = planeAt(pd.lo + p) != nullptr;
            // Band by band on the workers: each band writes the planes' rows of its own rows.
            if (allPlanes) {
                forRowBands(y1 - y0, static_cast<size_t>(pd.rowBytes), [&](int64_t b0, int64_t b1) {
                    for (int32_t y = y0 + static_cast<int32_t>(b0); y < y0 + b1; ++y) {
                        const uint8_t* src = out_.data() + static_cast<size_t>(y - r.top) * pd.rowBytes +
                                             static_cast<size_t>(x0 - r.left) * np;
                        uint8_t* d[4] = {};
                        for (int p = 0; p < np; ++p)
                            d[p] = planeAt(pd.lo + p)->row(y - layer.bounds.top) + (x0 - layer.bounds.left);
                        if (np == 3) deinterleaveRow<3>(d, src, n);
                        else deinterleaveRow<4>(d, src, n);
                    }
                });
                wrote_ = true;
                merged_.reset();
                return;
            }
            forRowBands(y1 - y0, static_cast<size_t>(pd.rowBytes), [&](int64_t b0, int64_t b1) {
                for (int p = 0; p < np; ++p) {
                    Channel* ch = planeAt(pd.lo + p);
                    if (!ch) continue;
                    for (int32_t y = y0 + static_cast<int32_t>(b0); y < y0 + b1; ++y) {
                        const uint8_t* src = out_.data() + static_cast<size_t>(y - r.top) * pd.rowBytes +
                                             (static_cast<size_t>(x0 - r.left) * np + p) * bps;
                        uint8_t* d = ch->row(y - layer.bounds.top) + static_cast<size_t>(x0 - layer.bounds.left) * bps;
                        if (np == 1) std::memcpy(d, src, n * bps);
                        else if (bps == 1)
                            for (size_t x = 0; x < n; ++x) d[x] = src[x * np];
                        else
                            for (size_t x = 0; x < n; ++x) std::memcpy(d + x * bps, src + x * np * bps, static_cast<size_t>(bps));
                    }
                }
            });
        }
        wrote_ = true;
        merged_.reset();
        return;
    }
    forRowBands(int64_t(clip.bottom) - clip.top, static_cast<size_t>(pd.rowBytes), [&](int64_t b0, int64_t b1) {
    for (int32_t y = clip.top + static_cast<int32_t>(b0); y < clip.top + b1; ++y) {
        const uint8_t* src = out_.data() + static_cast<size_t>(y - r.top) * pd.rowBytes;
        const uint8_t* sel = doc_.selection ? doc_.selection->row(y) : nullptr;
        for (int32_t x = clip.left; x < clip.right; ++x) {
            const uint8_t m = sel ? sel[x] : 255;
            if (m == 0) continue;
            const int32_t cx = x - layer.bounds.left, cy = y - layer.bounds.top;
            if (cx < 0 || cy < 0 || cx >= layer.width() || cy >= layer.height()) continue;
            for (int p = 0; p < np; ++p) {
                const int plane = pd.lo + p;
                Channel* ch = planeAt(plane);
                if (!ch) continue;
                const uint8_t* s = src + static_cast<size_t>((x - r.left) * np + p) * bps;
                uint8_t* d = ch->row(cy) + static_cast<size_t>(cx) * bps;
                if (m == 255) {
                    std::memcpy(d, s, static_cast<size_t>(bps));
                } else {
                    const double a = m / 255.0;
                    const double v = sampleToUnit(d, doc_.depth) * (1 - a) + sampleToUnit(s, doc_.depth) * a;
                    unitToSample(d, doc_.depth, v);
                }
            }
        }
    }
    });
    wrote_ = true;
    merged_.reset();
}

}  // namespace host
