#include "host/FilterRun.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>

#include "HostInternal.h"

namespace host {

// What a channel port stands for; resolved at every read, since a layer may grow.
enum class PortKind { LayerColor, LayerTransparency, Alpha, Selection, Merged, MergedTransparency };
struct PortRef {
    PortKind kind;
    int layer = 0;
    int plane = 0;
    FilterRun* run = nullptr;
    VRect bounds{};
};

}  // namespace host

struct PIChannelPortDesc {
    host::PortRef ref;
};

namespace host {
namespace {

FilterRun* gRun = nullptr;
std::set<PIChannelPort> gPorts;

bool emptyRect(const VRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Whether a plane's n samples equal one sample of every np in interleaved samples.
bool sameSamples(const uint8_t* plane, const uint8_t* interleaved, size_t n, int np, int bps) {
    if (np == 1) return std::memcmp(plane, interleaved, n * static_cast<size_t>(bps)) == 0;
    const size_t step = static_cast<size_t>(np) * bps;
    if (bps == 1) {
        uint8_t diff = 0;
        for (size_t x = 0; x < n; ++x) diff |= static_cast<uint8_t>(plane[x] ^ interleaved[x * step]);
        return diff == 0;
    }
    for (size_t x = 0; x < n; ++x)
        if (std::memcmp(plane + x * bps, interleaved + x * step, static_cast<size_t>(bps)) != 0) return false;
    return true;
}

Boolean abortProc() { return false; }
void progressProc(int32_t done, int32_t total) {
    if (const Session* s = Session::current(); s && total > 0) s->reportProgress(s->currentPlugin, done, total);
}
OSErr advanceStateProc() {
    if (!gRun) return paramErr;
    return gRun->advance();
}

// Resolves a port into a channel and the document position of its first pixel.
struct Source {
    const Channel* ch = nullptr;
    int32_t left = 0, top = 0;
};
Source resolve(const PortRef& p) {
    Document& d = p.run->document();
    switch (p.kind) {
    case PortKind::LayerColor:
    case PortKind::LayerTransparency: {
        if (p.layer < 0 || p.layer >= static_cast<int>(d.layers.size())) return {};
        const Layer& l = d.layers[p.layer];
        if (p.kind == PortKind::LayerTransparency) {
            if (!l.transparency) return {};
            return {&*l.transparency, l.bounds.left, l.bounds.top};
        }
        if (p.plane < 0 || p.plane >= static_cast<int>(l.color.size())) return {};
        return {&l.color[p.plane], l.bounds.left, l.bounds.top};
    }
    case PortKind::Alpha:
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
    const int64_t bit = dy * dst->rowBits + dx * dst->colBits + dst->bitOffset;
    uint8_t* p = static_cast<uint8_t*>(dst->data) + bit / 8;
    if (raw && srcDepth == dst->depth) {
        std::memcpy(p, raw, static_cast<size_t>(srcDepth / 8));
        return;
    }
    unitToSample(p, dst->depth, v);
}

SPErr readScaled(PIChannelPort port, const VRect* writeRect, const PSScaling* scaling, const PixelMemoryDesc* dst,
                 VRect* wrote) {
    if (!validPort(port) || !writeRect || !dst || !dst->data) return paramErr;
    if ((dst->depth != 8 && dst->depth != 16 && dst->depth != 32) || dst->colBits < dst->depth || dst->colBits % 8 ||
        dst->rowBits % 8 || dst->bitOffset % 8 || dst->bitOffset < 0)
        return paramErr;
    const Source s = resolve(port->ref);
    if (!s.ch) return paramErr;
    VRect src = scaling ? scaling->sourceRect : *writeRect;
    VRect dr = scaling ? scaling->destinationRect : *writeRect;
    if (emptyRect(src) || emptyRect(dr)) return paramErr;
    const VRect w = *writeRect;
    if (emptyRect(w)) return paramErr;
    const int64_t sw = int64_t(src.right) - src.left, sh = int64_t(src.bottom) - src.top;
    const int64_t dw = int64_t(dr.right) - dr.left, dh = int64_t(dr.bottom) - dr.top;
    for (int64_t y = w.top; y < w.bottom; ++y) {
        const int64_t ry = y - dr.top;
        int64_t y0 = src.top + (ry * sh) / dh, y1 = src.top + ((ry + 1) * sh) / dh;
        if (sh <= dh) {  // enlarging: the nearest pixel
            y0 = src.top + ((2 * ry + 1) * sh) / (2 * dh);
            y1 = y0 + 1;
        }
        if (y1 <= y0) y1 = y0 + 1;
        for (int64_t x = w.left; x < w.right; ++x) {
            const int64_t rx = x - dr.left;
            int64_t x0 = src.left + (rx * sw) / dw, x1 = src.left + ((rx + 1) * sw) / dw;
            if (sw <= dw) {
                x0 = src.left + ((2 * rx + 1) * sw) / (2 * dw);
                x1 = x0 + 1;
            }
            if (x1 <= x0) x1 = x0 + 1;
            const uint8_t* raw = nullptr;
            if (x1 == x0 + 1 && y1 == y0 + 1) {
                const int64_t cx = x0 - s.left, cy = y0 - s.top;
                if (cx >= 0 && cy >= 0 && cx < s.ch->width && cy < s.ch->height)
                    raw = s.ch->row(static_cast<int32_t>(cy)) + cx * s.ch->bytesPerSample();
            }
            const double v = raw ? sampleToUnit(raw, s.ch->depth) : sampleArea(s, x0, x1, y0, y1);
            storeSample(dst, x - w.left, y - w.top, v, s.ch->depth, raw);
        }
    }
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
SPErr cpGetDataBounds(PIChannelPort p, VRect* b) {
    if (!validPort(p) || !b) return paramErr;
    *b = p->ref.bounds;
    return noErr;
}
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
SPErr cpReadLevel(PIChannelPort p, int32_t level, VRect* r, const PixelMemoryDesc* dst) {
    if (level != 0 || !r) return paramErr;
    return readScaled(p, r, nullptr, dst, nullptr);
}
SPErr cpWriteBase(PIChannelPort, VRect*, const PixelMemoryDesc*) { return errPlugInHostInsufficient; }
SPErr cpReadScaled(PIChannelPort p, VRect* r, const PSScaling* scaling, const PixelMemoryDesc* dst) {
    return readScaled(p, r, scaling, dst, nullptr);
}
PSChannelPortsSuite1 gPortsSuite = {cpCountLevels, cpGetDepth, cpGetDataBounds, cpCanRead, cpCanWrite,
                                    cpReadLevel, cpWriteBase, cpReadScaled};

OSErr recReadPixels(PIChannelPort p, const PSScaling* scaling, const VRect* writeRect, const PixelMemoryDesc* dst,
                    VRect* wrote) {
    return static_cast<OSErr>(readScaled(p, writeRect, scaling, dst, wrote));
}
OSErr recWriteBase(PIChannelPort, const VRect*, const PixelMemoryDesc*) { return errPlugInHostInsufficient; }
OSErr recReadPortForWrite(PIChannelPort* readPort, PIChannelPort writePort) {
    if (!readPort || !validPort(writePort)) return paramErr;
    *readPort = writePort;
    return noErr;
}
ChannelPortProcs gPortProcs = {kCurrentChannelPortProcsVersion, 3, recReadPixels, recWriteBase, recReadPortForWrite};

Rect toRect16(const VRect& r) {
    auto c = [](int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); };
    return Rect{c(r.top), c(r.left), c(r.bottom), c(r.right)};
}
Fixed toFixed(double v) { return static_cast<Fixed>(std::lround(v * 65536.0)); }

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

}  // namespace

PSChannelPortsSuite1& channelPortsSuite() { return gPortsSuite; }
ChannelPortProcs& channelPortRecordProcs() { return gPortProcs; }

FilterRun* FilterRun::current() { return gRun; }

FilterRun::FilterRun(Session& session, Document& doc, std::string pluginName)
    : session_(session), doc_(doc), name_(std::move(pluginName)), previous_(gRun) {
    doc_.validate();
    gRun = this;
    previousPlugin_ = session_.currentPlugin;
    previousDocument_ = session_.activeDocument;
    session_.activeDocument = &doc_;
    PluginState& st = state();
    const VRect filter = doc_.selection ? doc_.selectionBounds() : doc_.canvas();

    rec_.serialNumber = 0;
    rec_.abortProc = abortProc;
    rec_.progressProc = progressProc;
    rec_.parameters = st.parameters;
    rec_.imageSize = Point{static_cast<int16_t>(std::min(doc_.height, 32767)), static_cast<int16_t>(std::min(doc_.width, 32767))};
    rec_.planes = static_cast<int16_t>(planesOfTarget());
    rec_.filterRect = toRect16(filter);
    for (int i = 0; i < 4; ++i) {
        rec_.background[i] = 65535;
        rec_.foreground[i] = 0;
        rec_.backColor[i] = 255;
        rec_.foreColor[i] = 0;
    }
    rec_.maxSpace = 1 << 30;
    rec_.haveMask = doc_.selection.has_value();
    rec_.autoMask = true;
    rec_.hostSig = kHostSignature;
    rec_.imageMode = doc_.imageMode();
    rec_.imageHRes = toFixed(doc_.hRes);
    rec_.imageVRes = toFixed(doc_.vRes);
    rec_.wholeSize = rec_.imageSize;
    rec_.bufferProcs = session_.bufferProcs();
    rec_.handleProcs = session_.handleProcs();
    rec_.advanceState = advanceStateProc;
    rec_.supportsPadding = true;
    rec_.inputRate = rec_.maskRate = 1 << 16;
    rec_.colorServices = session_.colorServices();
    const int colors = doc_.channelsPerLayer();
    const bool transp = !doc_.isMultichannel() && doc_.target().transparency.has_value();
    rec_.inLayerPlanes = rec_.outLayerPlanes = rec_.absLayerPlanes = static_cast<int16_t>(colors);
    rec_.inTransparencyMask = rec_.outTransparencyMask = rec_.absTransparencyMask = transp ? 1 : 0;
    rec_.propertyProcs = session_.propertyProcs();
    descParams_.descriptorParametersVersion = kCurrentDescriptorParametersVersion;
    descParams_.playInfo = plugInDialogDisplay;
    descParams_.recordInfo = plugInDialogOptional;
    descParams_.writeDescriptorProcs = session_.writeDescriptorProcs();
    descParams_.readDescriptorProcs = session_.readDescriptorProcs();
    rec_.descriptorParameters = &descParams_;
    rec_.channelPortProcs = session_.channelPortProcs();
    rec_.sSPBasic = session_.basicSuite();
    rec_.depth = doc_.depth;
    if (!doc_.icc.empty()) {
        icc_ = session_.newHandle(static_cast<int32_t>(doc_.icc.size()));
        if (icc_) {
            std::memcpy(*icc_, doc_.icc.data(), doc_.icc.size());
            rec_.iCCprofileData = icc_;
            rec_.iCCprofileSize = static_cast<int32_t>(doc_.icc.size());
        }
    }
    rec_.canUseICCProfiles = 1;
    big_.imageSize32 = VPoint{doc_.height, doc_.width};
    big_.filterRect32 = filter;
    big_.wholeSize32 = big_.imageSize32;
    big_.floatCoord32 = doc_.floatOffset;
    rec_.floatCoord = Point{static_cast<int16_t>(doc_.floatOffset.v), static_cast<int16_t>(doc_.floatOffset.h)};
    rec_.bigDocumentData = &big_;
    buildDocumentInfo();
    rec_.documentInfo = &docInfo_;
}

FilterRun::~FilterRun() {
    flush();
    for (auto& p : ports_) gPorts.erase(reinterpret_cast<PIChannelPort>(p.get()));
    if (icc_) session_.disposeHandle(icc_);
    if (descParams_.descriptor) session_.disposeHandle(descParams_.descriptor);
    gRun = previous_;
    session_.currentPlugin = previousPlugin_;
    if (previousDocument_) session_.activeDocument = previousDocument_;
}

int FilterRun::planesOfTarget() const {
    if (doc_.isMultichannel()) return doc_.channelsPerLayer();
    return doc_.channelsPerLayer() + (doc_.target().transparency ? 1 : 0);
}

void FilterRun::buildDocumentInfo() {
    auto port = [&](PortKind k, int layer, int plane, VRect bounds) {
        // PIChannelPortDesc holds only the PortRef, so the two share one address.
        static_assert(sizeof(PIChannelPortDesc) == sizeof(PortRef));
        auto p = std::make_unique<PortRef>(PortRef{k, layer, plane, this, bounds});
        PIChannelPort h = reinterpret_cast<PIChannelPort>(p.get());
        gPorts.insert(h);
        ports_.push_back(std::move(p));
        return h;
    };
    auto channel = [&](PIChannelPort p, VRect bounds, int16_t type, const std::string& name) {
        auto c = std::make_unique<ReadChannelDesc>();
        c->minVersion = c->maxVersion = 1;
        c->port = p;
        c->bounds = bounds;
        c->depth = doc_.depth;
        c->tileSize = VPoint{std::max(1, bounds.bottom - bounds.top), std::max(1, bounds.right - bounds.left)};
        c->shown = true;
        c->channelType = type;
        channels_.push_back(std::move(c));
        ReadChannelDesc* raw = channels_.back().get();
        names_.push_back(name);  // a deque: earlier names stay where they are
        raw->name = names_.back().c_str();
        return raw;
    };
    auto link = [](std::vector<ReadChannelDesc*>& v) {
        for (size_t i = 0; i + 1 < v.size(); ++i) v[i]->next = v[i + 1];
        return v.empty() ? nullptr : v.front();
    };
    static const int16_t rgbTypes[] = {ctRed, ctGreen, ctBlue};
    static const int16_t cmykTypes[] = {ctCyan, ctMagenta, ctYellow, ctBlack};
    static const int16_t labTypes[] = {ctL, ctA, ctB};
    auto typeOf = [&](int c) -> int16_t {
        switch (doc_.mode) {
        case ColorMode::RGB: return rgbTypes[c];
        case ColorMode::CMYK: return cmykTypes[c];
        case ColorMode::Lab: return labTypes[c];
        case ColorMode::Gray: return ctUnspecified;
        case ColorMode::Multichannel: return ctSpotColor;
        }
        return ctUnspecified;
    };
    static const char* rgbNames[] = {"Red", "Green", "Blue"};
    static const char* cmykNames[] = {"Cyan", "Magenta", "Yellow", "Black"};
    static const char* labNames[] = {"Lightness", "a", "b"};
    auto nameOf = [&](int c) -> std::string {
        switch (doc_.mode) {
        case ColorMode::RGB: return rgbNames[c];
        case ColorMode::CMYK: return cmykNames[c];
        case ColorMode::Lab: return labNames[c];
        case ColorMode::Gray: return "Gray";
        case ColorMode::Multichannel:
            return c < static_cast<int>(doc_.channelNames.size()) && !doc_.channelNames[c].empty() ? doc_.channelNames[c]
                                                                                                  : "Channel " + std::to_string(c + 1);
        }
        return "";
    };

    docInfo_.minVersion = docInfo_.maxVersion = 1;
    docInfo_.imageMode = doc_.imageMode();
    docInfo_.depth = doc_.depth;
    docInfo_.bounds = doc_.canvas();
    docInfo_.hResolution = toFixed(doc_.hRes);
    docInfo_.vResolution = toFixed(doc_.vRes);
    const int n = doc_.channelsPerLayer();
    const VRect canvas = doc_.canvas();

    if (doc_.isMultichannel()) {
        std::vector<ReadChannelDesc*> v;
        for (int c = 0; c < n; ++c) v.push_back(channel(port(PortKind::Alpha, 0, c, canvas), canvas, ctSpotColor, nameOf(c)));
        docInfo_.alphaChannels = link(v);
        docInfo_.alphaChannelCount = n;
        std::vector<ReadChannelDesc*> t;
        for (int c = 0; c < n; ++c) t.push_back(channel(port(PortKind::Alpha, 0, c, canvas), canvas, ctSpotColor, nameOf(c)));
        docInfo_.targetCompositeChannels = link(t);
        std::vector<ReadChannelDesc*> m;
        for (int c = 0; c < n; ++c) m.push_back(channel(port(PortKind::Alpha, 0, c, canvas), canvas, ctSpotColor, nameOf(c)));
        docInfo_.mergedCompositeChannels = link(m);
        docInfo_.layerCount = 0;
    } else {
        std::vector<ReadLayerDesc*> ls;
        for (size_t i = 0; i < doc_.layers.size(); ++i) {
            const Layer& l = doc_.layers[i];
            auto ld = std::make_unique<ReadLayerDesc>();
            ld->minVersion = ld->maxVersion = 1;
            std::vector<ReadChannelDesc*> cs;
            for (int c = 0; c < n; ++c)
                cs.push_back(channel(port(PortKind::LayerColor, static_cast<int>(i), c, l.bounds), l.bounds, typeOf(c), nameOf(c)));
            ld->compositeChannelsList = link(cs);
            if (l.transparency)
                ld->transparency = channel(port(PortKind::LayerTransparency, static_cast<int>(i), 0, l.bounds), l.bounds,
                                           ctTransparency, "Transparency");
            names_.push_back(l.name);
            ld->name = names_.back().c_str();
            ld->blendMode = l.blendKey;
            // A layer inside groups is shown as the groups leave it: hidden by a hidden group,
            // at the product of the opacities.
            ld->opacity = doc_.shownOpacity(l);
            ld->fillOpacity = l.fillOpacity;
            ld->layerFlags = (doc_.shown(l) ? uint32_t(kPILayerVisible) : 0u) | (l.pixelBased ? uint32_t(kPILayerPixelBased) : 0u);
            ld->bounds = l.bounds;
            ls.push_back(ld.get());
            layers_.push_back(std::move(ld));
        }
        for (size_t i = 0; i + 1 < ls.size(); ++i) ls[i]->next = ls[i + 1];
        docInfo_.layersDescriptor = ls.empty() ? nullptr : ls.front();
        docInfo_.layerCount = static_cast<int32_t>(ls.size());
        const int t = std::clamp(doc_.targetLayer, 0, static_cast<int>(doc_.layers.size()) - 1);
        docInfo_.targetLayerIndex = t;
        const Layer& tl = doc_.layers[t];
        std::vector<ReadChannelDesc*> tc;
        for (int c = 0; c < n; ++c) tc.push_back(channel(port(PortKind::LayerColor, t, c, tl.bounds), tl.bounds, typeOf(c), nameOf(c)));
        docInfo_.targetCompositeChannels = link(tc);
        if (tl.transparency)
            docInfo_.targetTransparency = channel(port(PortKind::LayerTransparency, t, 0, tl.bounds), tl.bounds, ctTransparency, "Transparency");
        std::vector<ReadChannelDesc*> mc;
        for (int c = 0; c < n; ++c) mc.push_back(channel(port(PortKind::Merged, 0, c, canvas), canvas, typeOf(c), nameOf(c)));
        docInfo_.mergedCompositeChannels = link(mc);
        docInfo_.mergedTransparency = channel(port(PortKind::MergedTransparency, 0, 0, canvas), canvas, ctTransparency, "Transparency");
        std::vector<ReadChannelDesc*> as;
        for (size_t a = 0; a < doc_.alphas.size(); ++a)
            as.push_back(channel(port(PortKind::Alpha, 0, static_cast<int>(a), canvas), canvas, ctUnspecified, doc_.alphas[a].name));
        docInfo_.alphaChannels = link(as);
        docInfo_.alphaChannelCount = static_cast<int32_t>(as.size());
    }
    if (doc_.selection) {
        const VRect sb = doc_.selectionBounds();
        docInfo_.selection = channel(port(PortKind::Selection, 0, 0, sb), sb, ctSelectionMask, "Selection");
    }
}

const Document::Composite& FilterRun::merged() {
    if (!merged_) merged_ = doc_.composite();
    return *merged_;
}

VRect FilterRun::rectIn() const {
    return big_.PluginUsing32BitCoordinates ? big_.inRect32
                                            : VRect{rec_.inRect.top, rec_.inRect.left, rec_.inRect.bottom, rec_.inRect.right};
}
VRect FilterRun::rectOut() const {
    return big_.PluginUsing32BitCoordinates ? big_.outRect32
                                            : VRect{rec_.outRect.top, rec_.outRect.left, rec_.outRect.bottom, rec_.outRect.right};
}
VRect FilterRun::rectMask() const {
    return big_.PluginUsing32BitCoordinates ? big_.maskRect32
                                            : VRect{rec_.maskRect.top, rec_.maskRect.left, rec_.maskRect.bottom, rec_.maskRect.right};
}

bool FilterRun::rectsEmpty() const { return emptyRect(rectIn()) && emptyRect(rectOut()) && emptyRect(rectMask()); }

OSErr FilterRun::advance() {
    ++advances_;
    flush();
    if (session_.faults.advanceStateError) return session_.faults.advanceStateError;
    const int planes = planesOfTarget();
    const int bps = doc_.depth / 8;
    const Layer& layer = doc_.isMultichannel() ? doc_.layers[0] : doc_.target();
    auto planeChannel = [&](int p) -> const Channel* {
        if (p < static_cast<int>(layer.color.size())) return &layer.color[p];
        return layer.transparency ? &*layer.transparency : nullptr;
    };
    const size_t kLimit = size_t(1) << 32;

    // Fills a buffer for rect r (in coordinates scaled by rate) from planes lo..hi.
    auto fill = [&](SampleBytes& buf, const VRect& r, int lo, int hi, Fixed rateFixed, int16_t padding,
                    int32_t& rowBytes, bool maskPlane, bool* copied = nullptr) -> OSErr {
        if (rateFixed <= 0) return filterBadParameters;
        const double rate = rateFixed / 65536.0;
        const int np = maskPlane ? 1 : hi - lo + 1;
        const int sb = maskPlane ? 1 : bps;
        const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
        const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(np * sb);
        if (w > (int64_t(1) << 24) || h > (int64_t(1) << 24) || bytes > kLimit) return memFullErr;
        // At rate 1 a rectangle inside the canvas and inside every plane's data has each of its
        // samples copied below, so the buffer is not cleared first.
        const int32_t chOx = maskPlane ? 0 : layer.bounds.left, chOy = maskPlane ? 0 : layer.bounds.top;
        bool whole = rateFixed == (1 << 16) && r.left >= 0 && r.top >= 0 && r.right <= doc_.width && r.bottom <= doc_.height;
        for (int p = 0; whole && p < np; ++p) {
            const Channel* ch = maskPlane ? &*doc_.selection : planeChannel(lo + p);
            whole = ch && r.left - chOx >= 0 && r.top - chOy >= 0 && r.right - chOx <= ch->width && r.bottom - chOy <= ch->height;
        }
        try {
            buf.resize(bytes);
            if (!whole) std::memset(buf.data(), 0, bytes);
        } catch (...) {
            return memFullErr;
        }
        rowBytes = static_cast<int32_t>(w * np * sb);
        if (copied) *copied = whole;
        if (whole) {
            // Rows of each plane, spread over the interleaved buffer, band by band on the workers.
            const int32_t rb = rowBytes;
            if (sb == 1 && (np == 3 || np == 4)) {
                forRowBands(h, static_cast<size_t>(rb), [&](int64_t y0, int64_t y1) {
                    for (int64_t y = y0; y < y1; ++y) {
                        const uint8_t* src[4] = {};
                        for (int p = 0; p < np; ++p)
                            src[p] = planeChannel(lo + p)->row(static_cast<int32_t>(r.top + y - chOy)) + (r.left - chOx);
                        uint8_t* out = buf.data() + static_cast<size_t>(y) * rb;
                        if (np == 3) interleaveRow<3>(out, src, static_cast<size_t>(w));
                        else interleaveRow<4>(out, src, static_cast<size_t>(w));
                    }
                });
                return noErr;
            }
            forRowBands(h, static_cast<size_t>(rb), [&](int64_t y0, int64_t y1) {
                for (int p = 0; p < np; ++p) {
                    const Channel* ch = maskPlane ? &*doc_.selection : planeChannel(lo + p);
                    for (int64_t y = y0; y < y1; ++y) {
                        const uint8_t* src = ch->row(static_cast<int32_t>(r.top + y - chOy)) + static_cast<size_t>(r.left - chOx) * sb;
                        uint8_t* out = buf.data() + static_cast<size_t>(y) * rb + static_cast<size_t>(p) * sb;
                        if (np == 1) std::memcpy(out, src, static_cast<size_t>(w) * sb);
                        else if (sb == 1)
                            for (int64_t x = 0; x < w; ++x) out[x * np] = src[x];
                        else
                            for (int64_t x = 0; x < w; ++x) std::memcpy(out + x * np * sb, src + x * sb, static_cast<size_t>(sb));
                    }
                }
            });
            return noErr;
        }
        uint8_t pad[4];
        const bool replicate = padding == plugInWantsEdgeReplication;
        if (padding >= 0) paddingSample(pad, maskPlane ? 8 : doc_.depth, std::min<int>(padding, 255));
        else std::memset(pad, 0, sizeof pad);
        std::vector<int64_t> sxs(static_cast<size_t>(w));
        for (int64_t x = 0; x < w; ++x) sxs[x] = static_cast<int64_t>(std::floor((r.left + x) * rate));
        // Columns whose source lies inside the canvas form one run (the mapping is monotonic);
        // inside it a row is a strided copy, outside it each sample is padded.
        int64_t runLo = w, runHi = w;
        for (int64_t x = 0; x < w; ++x)
            if (sxs[x] >= 0 && sxs[x] < doc_.width) {
                if (runLo == w) runLo = x;
                runHi = x + 1;
            }
        if (runLo == w) runLo = runHi = 0;
        for (int64_t y = 0; y < h; ++y) {
            int64_t sy = static_cast<int64_t>(std::floor((r.top + y) * rate));
            uint8_t* out = buf.data() + static_cast<size_t>(y) * rowBytes;
            const bool rowInside = sy >= 0 && sy < doc_.height;
            for (int p = 0; p < np; ++p) {
                const Channel* ch = maskPlane ? &*doc_.selection : planeChannel(lo + p);
                const int32_t ox = chOx, oy = chOy;
                auto slow = [&](int64_t x) -> bool {
                    int64_t sx = sxs[x], yy = sy;
                    uint8_t* dst = out + static_cast<size_t>(x * np + p) * sb;
                    const bool outside = sx < 0 || yy < 0 || sx >= doc_.width || yy >= doc_.height;
                    if (outside) {
                        if (padding == plugInWantsErrorOnBoundsException) return false;
                        if (!replicate) {
                            std::memcpy(dst, pad, static_cast<size_t>(sb));
                            return true;
                        }
                        sx = std::clamp<int64_t>(sx, 0, doc_.width - 1);
                        yy = std::clamp<int64_t>(yy, 0, doc_.height - 1);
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
                        const uint8_t* src = ch->row(static_cast<int32_t>(cy));
                        for (; x < runHi; ++x) {
                            const int64_t cx = sxs[x] - ox;
                            if (cx < 0 || cx >= ch->width) continue;
                            uint8_t* dst = out + static_cast<size_t>(x * np + p) * sb;
                            if (sb == 1) *dst = src[cx];
                            else std::memcpy(dst, src + cx * sb, static_cast<size_t>(sb));
                        }
                        if (x >= w) break;
                    }
                    if (!slow(x)) return filterBadParameters;
                }
            }
        }
        return noErr;
    };

    const VRect ir = rectIn(), orr = rectOut(), mr = rectMask();
    // How far through the filter rectangle the plug-in is: the rows it asks for, read or
    // written back (the rows written are copied once the plug-in hands them back).
    const VRect& fr = big_.filterRect32;
    if (const int64_t rows = int64_t(fr.bottom) - fr.top; rows > 0) {
        if (!emptyRect(orr)) session_.reportProgress("write-back", std::clamp<int64_t>(orr.top - fr.top, 0, rows), rows);
        else if (!emptyRect(ir) && rec_.inputRate > 0) {
            const int64_t bottom = static_cast<int64_t>(std::ceil(ir.bottom * (rec_.inputRate / 65536.0)));
            session_.reportProgress("reading", std::clamp<int64_t>(bottom - fr.top, 0, rows), rows);
        }
    }
    rec_.inData = rec_.outData = rec_.maskData = nullptr;
    rec_.inRowBytes = rec_.outRowBytes = rec_.maskRowBytes = 0;
    if (!emptyRect(ir)) {
        if (rec_.inLoPlane < 0 || rec_.inHiPlane >= planes || rec_.inLoPlane > rec_.inHiPlane) return filterBadParameters;
        int32_t rb = 0;
        if (OSErr e = fill(in_, ir, rec_.inLoPlane, rec_.inHiPlane, rec_.inputRate, rec_.inputPadding, rb, false)) return e;
        rec_.inData = in_.data();
        rec_.inRowBytes = rb;
        rec_.inColumnBytes = (rec_.inHiPlane - rec_.inLoPlane + 1) * bps;
        rec_.inPlaneBytes = bps;
    }
    if (!emptyRect(orr)) {
        if (rec_.outLoPlane < 0 || rec_.outHiPlane >= planes || rec_.outLoPlane > rec_.outHiPlane) return filterBadParameters;
        int32_t rb = 0;
        bool copied = false;
        if (OSErr e = fill(out_, orr, rec_.outLoPlane, rec_.outHiPlane, 1 << 16, 0, rb, false, &copied)) return e;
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
        if (OSErr e = fill(mask_, mr, 0, 0, rec_.maskRate, rec_.maskPadding, rb, true)) return e;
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
    if (!doc_.isMultichannel() && layer.transparency)
        Document::extendLayer(layer, clip, doc_.depth);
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

int16_t FilterRun::call(PluginMainProc entry, int16_t selector) {
    if (!entry) return paramErr;
    session_.currentPlugin = name_;
    session_.activeDocument = &doc_;
    result_ = 0;
    rec_.parameters = state().parameters;
    FilterRun* saved = gRun;
    gRun = this;
    try {
        if (selector == filterSelectorAbout) {
            AboutRecord about{};
            about.sSPBasic = session_.basicSuite();
            entry(selector, &about, dataSlot(), &result_);
        } else {
            entry(selector, &rec_, dataSlot(), &result_);
        }
    } catch (...) {
        result_ = -1;
    }
    gRun = saved;
    state().parameters = rec_.parameters;
    return result_;
}

void FilterRun::setDescriptor(const Descriptor* d, int16_t playInfo) {
    if (descParams_.descriptor) session_.disposeHandle(descParams_.descriptor);
    descParams_.descriptor = d ? session_.handleFromText(toText(*d)) : nullptr;
    descParams_.playInfo = playInfo;
}

std::optional<Descriptor> FilterRun::recordedDescriptor() {
    Handle h = descParams_.descriptor;
    if (!session_.isHandle(h)) return std::nullopt;
    try {
        return parseDescriptor(session_.handleText(h), "recorded descriptor");
    } catch (const Error&) {
        return std::nullopt;
    }
}

FilterOutcome runFilter(Session& session, Document& doc, const std::string& name, PluginMainProc entry,
                        const FilterRunOptions& options) {
    FilterOutcome out;
    Document* previousActive = session.activeDocument;
    std::shared_ptr<const Document> before;
    if (session.suspendDepth == 0) {
        session.activeDocument = &doc;
        before = session.historySnapshot();
        session.activeDocument = previousActive;
    }
    {
        FilterRun run(session, doc, name);
        run.setDescriptor(options.descriptor ? &*options.descriptor : nullptr, options.playInfo);
        int16_t r = 0;
        if (options.showDialog) r = run.call(entry, filterSelectorParameters);
        if (r == 0) r = run.call(entry, filterSelectorPrepare);
        if (r == 0) r = run.call(entry, filterSelectorStart);
        // Continue while the plug-in asks for pixels; a plug-in that never stops is cut off.
        for (int n = 0; r == 0 && !run.rectsEmpty(); ++n) {
            if (n >= 1000000) {
                r = filterBadParameters;
                break;
            }
            const OSErr e = run.advance();
            if (e != noErr) {
                r = e;
                break;
            }
            r = run.call(entry, filterSelectorContinue);
            ++out.continues;
        }
        run.flush();
        if (r == 0) r = run.call(entry, filterSelectorFinish);
        out.result = r;
        out.recorded = run.recordedDescriptor();
        out.changed = run.wrote();
    }
    if (out.result == 0 && out.recorded) session.plugins[name].lastDescriptor = out.recorded;
    session.activeDocument = previousActive ? previousActive : &doc;
    if (out.changed) session.documentChanged(name, std::move(before));
    return out;
}

int16_t runAbout(Session& session, const std::string& name, PluginMainProc entry) {
    int16_t result = 0;
    const std::string previous = session.currentPlugin;
    session.currentPlugin = name;
    AboutRecord about{};
    about.sSPBasic = session.basicSuite();
    try {
        entry(filterSelectorAbout, &about, &session.plugins[name].data, &result);
    } catch (...) {
        result = -1;
    }
    session.currentPlugin = previous;
    return result;
}

}  // namespace host
