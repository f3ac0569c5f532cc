// The channel-port suite and record procedures: scaled reads of a filter run's ports (area
// average when shrinking, the nearest pixel when enlarging, converted to the asked depth).
#include "ChannelPorts.h"

#include <cstring>
#include <set>

#include "host/FilterRun.h"

#include "CallbackEdge.h"
#include "HostInternal.h"

// The record behind a port handle. openPort casts a PortRef's address to this type, so it must
// hold the PortRef and nothing else.
struct PIChannelPortDesc {
    host::PortRef ref;
};

namespace host {
namespace {

// The handles now open. openPort and closePort maintain the set, and validPort looks a handle up
// by address alone, so a closed or foreign pointer is refused without being dereferenced.
std::set<PIChannelPort> gPorts;

bool emptyRect(const VRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Resolves a port into a channel and the document position of its first pixel.
struct Source {
    const Channel* ch = nullptr;
    int32_t left = 0, top = 0;
};
// Returns a null channel where the port names a layer, plane or mask the document does not have
// now. The pointer leads into the document's or the run's own storage, so use it within the call
// and do not keep it.
Source resolve(const PortRef& p) {
    Document& d = p.run->document();
    switch (p.kind) {
    case PortKind::LayerColor:
    case PortKind::LayerTransparency: {
        if (p.layer < 0 || p.layer >= static_cast<int>(d.layers.size())) return {};
        const Layer& l = d.layers[p.layer];
        if (p.kind == PortKind::LayerTransparency) {
            // A layer without a transparency channel has nothing to read, and callers see that as
            // a null channel.
            if (!l.transparency) return {};
            return {&*l.transparency, l.bounds.left, l.bounds.top};
        }
        if (p.plane < 0 || p.plane >= static_cast<int>(l.color.size())) return {};
        return {&l.color[p.plane], l.bounds.left, l.bounds.top};
    }
    case PortKind::Alpha:
        // In a multichannel document the alpha planes are the colour channels of the first layer,
        // placed at that layer's bounds rather than at the document origin.
        if (d.isMultichannel()) {
            if (d.layers.empty() || p.plane >= static_cast<int>(d.layers[0].color.size())) return {};
            return {&d.layers[0].color[p.plane], d.layers[0].bounds.left, d.layers[0].bounds.top};
        }
        if (p.plane < 0 || p.plane >= static_cast<int>(d.alphas.size())) return {};
        return {&d.alphas[p.plane].data, 0, 0};
    case PortKind::Selection:
        if (!d.selection) return {};
        return {&*d.selection, 0, 0};
    case PortKind::Merged: {
        const auto& m = p.run->merged();
        if (p.plane < 0 || p.plane >= static_cast<int>(m.color.size())) return {};
        return {&m.color[p.plane], 0, 0};
    }
    case PortKind::MergedTransparency: return {&p.run->merged().alpha, 0, 0};
    }
    return {};
}

bool validPort(PIChannelPort port) { return port && gPorts.count(port); }

// Reads one destination sample as the unit value of the area it covers.
double sampleArea(const Source& s, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
    double sum = 0;
    int64_t n = 0;
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) {
            const int64_t cx = x - s.left, cy = y - s.top;
            if (cx >= 0 && cy >= 0 && cx < s.ch->width && cy < s.ch->height)
                sum += s.ch->get(static_cast<int32_t>(cx), static_cast<int32_t>(cy));
            ++n;
        }
    return n ? sum / static_cast<double>(n) : 0.0;
}

void storeSample(const PixelMemoryDesc* dst, int64_t dx, int64_t dy, double v, int srcDepth, const uint8_t* raw) {
    // Every term is a multiple of 8 because readScaled has checked the descriptor, so the division
    // below is exact. With rowBits 800, colBits 24 and bitOffset 8, sample (2, 1) starts at bit
    // 856, byte 107.
    const int64_t bit = dy * dst->rowBits + dx * dst->colBits + dst->bitOffset;
    uint8_t* p = static_cast<uint8_t*>(dst->data) + bit / 8;
    // At equal depths the bytes are copied as they are, so the value takes no rounding on a trip
    // through the unit range.
    if (raw && srcDepth == dst->depth) {
        std::memcpy(p, raw, static_cast<size_t>(srcDepth / 8));
        return;
    }
    unitToSample(p, dst->depth, v);
}

// Fills writeRect, given in destination coordinates, by mapping each of its pixels through
// destinationRect to sourceRect. The first sample of dst is the top left of writeRect, not of
// destinationRect. All checks come before the first write, so a refused call leaves dst untouched.
SPErr readScaled(PIChannelPort port, const VRect* writeRect, const PSScaling* scaling, const PixelMemoryDesc* dst,
                 VRect* wrote) {
    if (!validPort(port) || !writeRect || !dst || !dst->data) return paramErr;
    // colBits may exceed the depth, which lets a caller fill one plane of an interleaved buffer,
    // but a smaller step would make samples overlap.
    if ((dst->depth != 8 && dst->depth != 16 && dst->depth != 32) || dst->colBits < dst->depth || dst->colBits % 8 ||
        dst->rowBits % 8 || dst->bitOffset % 8 || dst->bitOffset < 0)
        return paramErr;
    const Source s = resolve(port->ref);
    if (!s.ch) return paramErr;
    // Without scaling both rectangles are writeRect, which makes the mapping one to one.
    VRect src = scaling ? scaling->sourceRect : *writeRect;
    VRect dr = scaling ? scaling->destinationRect : *writeRect;
    if (emptyRect(src) || emptyRect(dr)) return paramErr;
    const VRect w = *writeRect;
    if (emptyRect(w)) return paramErr;
    // Widened before subtracting, so neither the sizes nor the products below are held to 32 bits.
    const int64_t sw = int64_t(src.right) - src.left, sh = int64_t(src.bottom) - src.top;
    const int64_t dw = int64_t(dr.right) - dr.left, dh = int64_t(dr.bottom) - dr.top;
    for (int64_t y = w.top; y < w.bottom; ++y) {
        const int64_t ry = y - dr.top;
        // Each destination row takes the source rows from its own start up to the next row's
        // start, so neighbours neither overlap nor leave gaps: 100 rows into 40 give row 0 the
        // rows 0 to 1 and row 1 the rows 2 to 4.
        int64_t y0 = src.top + (ry * sh) / dh, y1 = src.top + ((ry + 1) * sh) / dh;
        if (sh <= dh) {  // enlarging: the nearest pixel
            // Maps the centre of the destination row, with both sides doubled to stay in integers.
            // For 2 rows into 6, rows 0 to 2 read source row 0 and rows 3 to 5 read row 1; at
            // equal sizes row n reads row n.
            y0 = src.top + ((2 * ry + 1) * sh) / (2 * dh);
            y1 = y0 + 1;
        }
        if (y1 <= y0) y1 = y0 + 1;
        for (int64_t x = w.left; x < w.right; ++x) {
            const int64_t rx = x - dr.left;
            int64_t x0 = src.left + (rx * sw) / dw, x1 = src.left + ((rx + 1) * sw) / dw;
            // Each axis chooses for itself, so a read may average across columns while it repeats
            // rows.
            if (sw <= dw) {
                x0 = src.left + ((2 * rx + 1) * sw) / (2 * dw);
                x1 = x0 + 1;
            }
            if (x1 <= x0) x1 = x0 + 1;
            const uint8_t* raw = nullptr;
            // A single source pixel is read directly. If it lies outside the channel raw stays
            // null and sampleArea answers 0.
            if (x1 == x0 + 1 && y1 == y0 + 1) {
                const int64_t cx = x0 - s.left, cy = y0 - s.top;
                if (cx >= 0 && cy >= 0 && cx < s.ch->width && cy < s.ch->height)
                    raw = s.ch->row(static_cast<int32_t>(cy)) + cx * s.ch->bytesPerSample();
            }
            const double v = raw ? sampleToUnit(raw, s.ch->depth) : sampleArea(s, x0, x1, y0, y1);
            storeSample(dst, x - w.left, y - w.top, v, s.ch->depth, raw);
        }
    }
    // The whole of writeRect is reported, including parts beyond the channel, since those were
    // filled with 0.
    if (wrote) *wrote = w;
    return noErr;
}

SPErr cpCountLevels(PIChannelPort p, int32_t* n) {
    if (!validPort(p) || !n) return paramErr;
    *n = 1;
    return noErr;
}
SPErr cpGetDepth(PIChannelPort p, int32_t* d) {
    if (!validPort(p) || !d) return paramErr;
    const Source s = resolve(p->ref);
    if (!s.ch) return paramErr;
    *d = s.ch->depth;
    return noErr;
}
// Answers the bounds stored in the PortRef without resolving it, so it can succeed where a read
// would fail.
SPErr cpGetDataBounds(PIChannelPort p, VRect* b) {
    if (!validPort(p) || !b) return paramErr;
    *b = p->ref.bounds;
    return noErr;
}
// A bad port is an answer here, false, and not an error; only a null result pointer is refused.
SPErr cpCanRead(PIChannelPort p, Boolean* can) {
    if (!can) return paramErr;
    *can = validPort(p) && resolve(p->ref).ch != nullptr;
    return noErr;
}
SPErr cpCanWrite(PIChannelPort p, Boolean* can) {
    if (!can) return paramErr;
    (void)p;
    *can = false;
    return noErr;
}
// Level 0 is the only one, as cpCountLevels reports. The rectangle serves as both source and
// destination.
SPErr cpReadLevel(PIChannelPort p, int32_t level, VRect* r, const PixelMemoryDesc* dst) {
    if (level != 0 || !r) return paramErr;
    return readScaled(p, r, nullptr, dst, nullptr);
}
SPErr cpWriteBase(PIChannelPort, VRect*, const PixelMemoryDesc*) { return errPlugInHostInsufficient; }
SPErr cpReadScaled(PIChannelPort p, VRect* r, const PSScaling* scaling, const PixelMemoryDesc* dst) {
    return readScaled(p, r, scaling, dst, nullptr);
}
// The entries are matched to the suite's members by position, so their order must follow its
// declaration.
PSChannelPortsSuite1 gPortsSuite = {HOST_EDGE(cpCountLevels), HOST_EDGE(cpGetDepth), HOST_EDGE(cpGetDataBounds),
                                    HOST_EDGE(cpCanRead),     HOST_EDGE(cpCanWrite), HOST_EDGE(cpReadLevel),
                                    HOST_EDGE(cpWriteBase),   HOST_EDGE(cpReadScaled)};

OSErr recReadPixels(PIChannelPort p, const PSScaling* scaling, const VRect* writeRect, const PixelMemoryDesc* dst,
                    VRect* wrote) {
    return static_cast<OSErr>(readScaled(p, writeRect, scaling, dst, wrote));
}
OSErr recWriteBase(PIChannelPort, const VRect*, const PixelMemoryDesc*) { return errPlugInHostInsufficient; }
// Hands back the same handle without opening another, so closing the write port ends both.
OSErr recReadPortForWrite(PIChannelPort* readPort, PIChannelPort writePort) {
    if (!readPort || !validPort(writePort)) return paramErr;
    *readPort = writePort;
    return noErr;
}
ChannelPortProcs gPortProcs = {kCurrentChannelPortProcsVersion, 3, HOST_EDGE(recReadPixels), HOST_EDGE(recWriteBase),
                               HOST_EDGE(recReadPortForWrite)};

}  // namespace

// The handle is the address of ref itself, so ref must stay alive and in place until closePort.
// Opening it twice still makes one entry, which one closePort removes.
PIChannelPort openPort(PortRef& ref) {
    // PIChannelPortDesc holds only the PortRef, so the two share one address.
    static_assert(sizeof(PIChannelPortDesc) == sizeof(PortRef));
    PIChannelPort h = reinterpret_cast<PIChannelPort>(&ref);
    gPorts.insert(h);
    return h;
}
// Only forgets the handle; the PortRef stays with its owner. A port that is not open is ignored.
void closePort(PIChannelPort port) { gPorts.erase(port); }

PSChannelPortsSuite1& channelPortsSuite() { return gPortsSuite; }
ChannelPortProcs& channelPortRecordProcs() { return gPortProcs; }

}  // namespace host
