// The filter driver: the record a run hands a filter (its procedures, the document as layers
// and channel ports), a selector called as the host calls it, and the whole run.
#include "host/FilterRun.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <set>

#include "CallbackEdge.h"
#include "ChannelPorts.h"
#include "HostInternal.h"

namespace host {

namespace {

// The run that advanceStateProc() serves. Each FilterRun saves the earlier value and puts it back
// when destroyed, so nested runs must end in reverse order of their start.
FilterRun* gRun = nullptr;

bool emptyRect(const VRect& r) { return r.right <= r.left || r.bottom <= r.top; }


// Always answers no, so a plug-in that polls it is not told to stop.
Boolean abortProc() { return false; }
// Reports are dropped when there is no current session or the total is not positive, which spares
// the receiver a division by zero.
void progressProc(int32_t done, int32_t total) {
    if (const Session* s = Session::current(); s && total > 0) s->reportProgress(s->currentPlugin, done, total);
}
// Called by the plug-in in the middle of a selector to have its next areas served. Outside a run
// there is nothing to advance, so it gets paramErr.
OSErr advanceStateProc() {
    if (!gRun) return paramErr;
    return gRun->advance();
}

// Edges beyond the 16-bit range are clamped rather than wrapped: 40000 becomes 32767. The 32-bit
// copy in big_ carries the exact numbers.
Rect toRect16(const VRect& r) {
    auto c = [](int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); };
    return Rect{c(r.top), c(r.left), c(r.bottom), c(r.right)};
}
// 16.16 fixed point: a resolution of 72 becomes 72 * 65536 = 4718592.
Fixed toFixed(double v) { return static_cast<Fixed>(std::lround(v * 65536.0)); }


}  // namespace

FilterRun* FilterRun::current() { return gRun; }

// Fills the record from the document and session, and makes this run and its document the current
// ones until the destructor undoes it. The session and the document are held by reference and must
// outlive the run.
FilterRun::FilterRun(Session& session, Document& doc, std::string pluginName)
    : session_(session), doc_(doc), name_(std::move(pluginName)), previous_(gRun) {
    // Comes before any shared state is touched, so a malformed document throws and leaves gRun and
    // the session as they were.
    doc_.validate();
    gRun = this;
    previousPlugin_ = session_.currentPlugin;
    previousDocument_ = session_.activeDocument;
    session_.activeDocument = &doc_;
    PluginState& st = state();
    // Without a selection the filter covers the whole canvas.
    const VRect filter = doc_.selection ? doc_.selectionBounds() : doc_.canvas();

    rec_.serialNumber = 0;
    rec_.abortProc = HOST_EDGE(abortProc);
    rec_.progressProc = HOST_EDGE(progressProc);
    rec_.parameters = st.parameters;
    // The 16-bit size stops at 32767; imageSize32 below holds the true height and width.
    rec_.imageSize = Point{static_cast<int16_t>(std::min(doc_.height, 32767)), static_cast<int16_t>(std::min(doc_.width, 32767))};
    rec_.planes = static_cast<int16_t>(planesOfTarget());
    rec_.filterRect = toRect16(filter);
    // The same two colours are given twice, once in 16-bit and once in 8-bit range.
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
    rec_.advanceState = HOST_EDGE(advanceStateProc);
    rec_.supportsPadding = true;
    // 1 << 16 is 1.0 in 16.16 fixed point, so sampling starts at full resolution.
    rec_.inputRate = rec_.maskRate = 1 << 16;
    rec_.colorServices = session_.colorServices();
    const int colors = doc_.channelsPerLayer();
    // Multichannel documents are described without transparency, in line with planesOfTarget().
    const bool transp = !doc_.isMultichannel() && doc_.target().transparency.has_value();
    rec_.inLayerPlanes = rec_.outLayerPlanes = rec_.absLayerPlanes = static_cast<int16_t>(colors);
    rec_.inTransparencyMask = rec_.outTransparencyMask = rec_.absTransparencyMask = transp ? 1 : 0;
    rec_.propertyProcs = session_.propertyProcs();
    descParams_.descriptorParametersVersion = kCurrentDescriptorParametersVersion;
    descParams_.playInfo = plugInDialogDisplay;
    descParams_.recordInfo = plugInDialogOptional;
    descParams_.writeDescriptorProcs = session_.writeDescriptorProcs();
    descParams_.readDescriptorProcs = session_.readDescriptorProcs();
    // The record points at members of this object here, and again for big_ and docInfo_, so the
    // run must stay at one address while a plug-in can use the record.
    rec_.descriptorParameters = &descParams_;
    rec_.channelPortProcs = session_.channelPortProcs();
    rec_.sSPBasic = session_.basicSuite();
    rec_.depth = doc_.depth;
    if (!doc_.icc.empty()) {
        icc_ = session_.newHandle(static_cast<int32_t>(doc_.icc.size()));
        // If no handle can be had, the run goes on and the record simply carries no profile.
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
    // Needs the document to be settled: bounds, names and flags are copied into descriptors now
    // and are not refreshed here later.
    buildDocumentInfo();
    rec_.documentInfo = &docInfo_;
}

// Flushes first, while the ports and handles still exist, then closes each port before the members
// that own the PortRefs are destroyed. The shared pointers come last. The session's active
// document is put back only if there was one before.
FilterRun::~FilterRun() {
    flush();
    for (auto& p : ports_) closePort(reinterpret_cast<PIChannelPort>(p.get()));
    if (icc_) session_.disposeHandle(icc_);
    if (descParams_.descriptor) session_.disposeHandle(descParams_.descriptor);
    gRun = previous_;
    session_.currentPlugin = previousPlugin_;
    if (previousDocument_) session_.activeDocument = previousDocument_;
}

// An RGB layer with transparency gives 4, without it 3. Transparency is not counted in a
// multichannel document.
int FilterRun::planesOfTarget() const {
    if (doc_.isMultichannel()) return doc_.channelsPerLayer();
    return doc_.channelsPerLayer() + (doc_.target().transparency ? 1 : 0);
}

// Describes the document as linked lists of layers and channels, each channel with a port to read
// it through. The descriptors hold raw pointers, while ports_, channels_, layers_ and names_ own
// what they point to, so those must live as long as the plug-in may follow the lists.
void FilterRun::buildDocumentInfo() {
    // Each PortRef has its own allocation because the port handle is its address, as the
    // destructor's cast shows; growing ports_ must not move it.
    auto port = [&](PortKind k, int layer, int plane, VRect bounds) {
        auto p = std::make_unique<PortRef>(PortRef{k, layer, plane, this, bounds});
        PIChannelPort h = openPort(*p);
        ports_.push_back(std::move(p));
        return h;
    };
    auto channel = [&](PIChannelPort p, VRect bounds, int16_t type, const std::string& name) {
        auto c = std::make_unique<ReadChannelDesc>();
        c->minVersion = c->maxVersion = 1;
        c->port = p;
        c->bounds = bounds;
        c->depth = doc_.depth;
        // The whole plane is offered as one tile, at least 1 by 1 so that an empty layer does not
        // give a zero tile size.
        c->tileSize = VPoint{std::max(1, bounds.bottom - bounds.top), std::max(1, bounds.right - bounds.left)};
        c->shown = true;
        c->channelType = type;
        channels_.push_back(std::move(c));
        ReadChannelDesc* raw = channels_.back().get();
        names_.push_back(name);  // a deque: earlier names stay where they are
        raw->name = names_.back().c_str();
        return raw;
    };
    // Chains the descriptors in vector order and returns the head, or null for an empty list.
    auto link = [](std::vector<ReadChannelDesc*>& v) {
        for (size_t i = 0; i + 1 < v.size(); ++i) v[i]->next = v[i + 1];
        return v.empty() ? nullptr : v.front();
    };
    static const int16_t rgbTypes[] = {ctRed, ctGreen, ctBlue};
    static const int16_t cmykTypes[] = {ctCyan, ctMagenta, ctYellow, ctBlack};
    static const int16_t labTypes[] = {ctL, ctA, ctB};
    // The tables are indexed without a check, so c must stay below the mode's channel count; the
    // loops below take their limit from channelsPerLayer().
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
    // A multichannel plane with a missing or empty name gets a number counted from 1, so plane 0
    // becomes "Channel 1".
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

    // The planes of a multichannel document are offered as alpha channels and as both composites,
    // with a layer count of 0.
    if (doc_.isMultichannel()) {
        std::vector<ReadChannelDesc*> v;
        for (int c = 0; c < n; ++c) v.push_back(channel(port(PortKind::Alpha, 0, c, canvas), canvas, ctSpotColor, nameOf(c)));
        docInfo_.alphaChannels = link(v);
        docInfo_.alphaChannelCount = n;
        std::vector<ReadChannelDesc*> t;
        // New descriptors are made for the same planes because each one has a single next link and
        // so can belong to one list only.
        for (int c = 0; c < n; ++c) t.push_back(channel(port(PortKind::Alpha, 0, c, canvas), canvas, ctSpotColor, nameOf(c)));
        docInfo_.targetCompositeChannels = link(t);
        std::vector<ReadChannelDesc*> m;
        for (int c = 0; c < n; ++c) m.push_back(channel(port(PortKind::Alpha, 0, c, canvas), canvas, ctSpotColor, nameOf(c)));
        docInfo_.mergedCompositeChannels = link(m);
        docInfo_.layerCount = 0;
    } else {
        std::vector<ReadLayerDesc*> ls;
        // Layers keep the document's order, so targetLayerIndex below can be used as a position in
        // this list.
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
        // Clamped like this so that the index and the descriptors built from it agree on a layer
        // that exists.
        const int t = std::clamp(doc_.targetLayer, 0, static_cast<int>(doc_.layers.size()) - 1);
        docInfo_.targetLayerIndex = t;
        const Layer& tl = doc_.layers[t];
        std::vector<ReadChannelDesc*> tc;
        // The target's channels are described afresh, for the same reason as above: the earlier
        // descriptors are already linked into their layer's list.
        for (int c = 0; c < n; ++c) tc.push_back(channel(port(PortKind::LayerColor, t, c, tl.bounds), tl.bounds, typeOf(c), nameOf(c)));
        docInfo_.targetCompositeChannels = link(tc);
        if (tl.transparency)
            docInfo_.targetTransparency = channel(port(PortKind::LayerTransparency, t, 0, tl.bounds), tl.bounds, ctTransparency, "Transparency");
        std::vector<ReadChannelDesc*> mc;
        // Merged channels cover the canvas, whatever the layer bounds are.
        for (int c = 0; c < n; ++c) mc.push_back(channel(port(PortKind::Merged, 0, c, canvas), canvas, typeOf(c), nameOf(c)));
        docInfo_.mergedCompositeChannels = link(mc);
        // Offered even when the target layer has no transparency of its own.
        docInfo_.mergedTransparency = channel(port(PortKind::MergedTransparency, 0, 0, canvas), canvas, ctTransparency, "Transparency");
        std::vector<ReadChannelDesc*> as;
        for (size_t a = 0; a < doc_.alphas.size(); ++a)
            as.push_back(channel(port(PortKind::Alpha, 0, static_cast<int>(a), canvas), canvas, ctUnspecified, doc_.alphas[a].name));
        docInfo_.alphaChannels = link(as);
        docInfo_.alphaChannelCount = static_cast<int32_t>(as.size());
    }
    if (doc_.selection) {
        // This channel covers just the selected area, not the canvas, so a reader must go by its
        // bounds.
        const VRect sb = doc_.selectionBounds();
        docInfo_.selection = channel(port(PortKind::Selection, 0, 0, sb), sb, ctSelectionMask, "Selection");
    }
}

// Composites on first request and keeps the result, as flattening all layers is costly. Later
// calls return that same picture until merged_ is cleared.
const Document::Composite& FilterRun::merged() {
    if (!merged_) merged_ = doc_.composite();
    return *merged_;
}

// The plug-in chooses which set of rectangles it fills in by setting the 32-bit flag, and it may
// do so during a call, so the flag is read afresh each time. rectOut() and rectMask() work the
// same way.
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

// True when the plug-in asks for no input, output or mask area, which is what ends the continue
// loop in runFilter().
bool FilterRun::rectsEmpty() const { return emptyRect(rectIn()) && emptyRect(rectOut()) && emptyRect(rectMask()); }



// Sends one selector and returns the plug-in's result, or paramErr without an entry point. The
// current plug-in and document are set again on each call, because something else may have changed
// them since the last one.
int16_t FilterRun::call(PluginMainProc entry, int16_t selector) {
    if (!entry) return paramErr;
    session_.currentPlugin = name_;
    session_.activeDocument = &doc_;
    result_ = 0;
    // The parameters pointer lives in the plug-in's state between runs. It is loaded into the
    // record here and stored back after the call, even a failed one, so that an allocation made by
    // the plug-in is not lost.
    rec_.parameters = state().parameters;
    FilterRun* saved = gRun;
    gRun = this;
    try {
        // About takes its own small record instead of the filter record.
        if (selector == filterSelectorAbout) {
            AboutRecord about{};
            about.sSPBasic = session_.basicSuite();
            entry(selector, &about, dataSlot(), &result_);
        } else {
            entry(selector, &rec_, dataSlot(), &result_);
        }
    } catch (...) {
        // An exception becomes an ordinary error result, so the restoring steps below still run.
        result_ = -1;
    }
    gRun = saved;
    state().parameters = rec_.parameters;
    return result_;
}

// Frees the handle set before, then stores the new parameters as text in a fresh one. A null d
// leaves the plug-in without a descriptor. The destructor frees whatever handle is in place at the
// end.
void FilterRun::setDescriptor(const Descriptor* d, int16_t playInfo) {
    if (descParams_.descriptor) session_.disposeHandle(descParams_.descriptor);
    descParams_.descriptor = d ? session_.handleFromText(toText(*d)) : nullptr;
    descParams_.playInfo = playInfo;
}

// The plug-in may have replaced the handle, so it is checked against the session first. No valid
// handle, or text that does not parse, means nothing was recorded and is not treated as an error.
std::optional<Descriptor> FilterRun::recordedDescriptor() {
    Handle h = descParams_.descriptor;
    if (!session_.isHandle(h)) return std::nullopt;
    try {
        return parseDescriptor(session_.handleText(h), "recorded descriptor");
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Call before a change that may reach any part of the document. It completes a copy begun by
// aboutToWrite(), or takes a whole one if there is none yet; memFullErr means no copy of the old
// state could be made.
OSErr FilterRun::aboutToChange() {
    if (!keepAsItWas_) return noErr;
    if (asWas_) {
        keepAllRows();  // an event may change any row
        return noErr;
    }
    Document* active = session_.activeDocument;
    // historySnapshot() takes no document argument, so this run's document is made the active one
    // for the call and the earlier one is put back on both paths.
    session_.activeDocument = &doc_;
    try {
        // The cast drops const because keepRows() has to write into a copy whose rows are still
        // pending. For this full copy rowsToKeep_ stays 0, so later calls leave it alone.
        asWas_ = std::const_pointer_cast<Document>(session_.historySnapshot());
    } catch (const std::bad_alloc&) {
        session_.activeDocument = active;
        return memFullErr;
    }
    session_.activeDocument = active;
    return noErr;
}

namespace {
// The layer out areas write (a multichannel document's one layer, else the target).
Layer& writtenLayer(Document& d) { return d.isMultichannel() ? d.layers[0] : d.target(); }
}  // namespace

// Null until a copy of the old state has been started.
Layer* FilterRun::layerAsWas() {
    if (!asWas_ || asWas_->layers.empty()) return nullptr;
    return &writtenLayer(*asWas_);
}

// Call before the rows are handed out for writing; they are in canvas coordinates. The first call
// sets up the copy with empty planes for the written layer, and each call then saves just the rows
// about to change, which spreads the cost over the run.
OSErr FilterRun::aboutToWrite(const VRect& rows) {
    if (!keepAsItWas_) return noErr;
    if (!asWas_) {
        // Everything but the written layer's planes is copied now; their memory is asked for
        // and left untouched, to take each row as it is handed out.
        Layer& live = writtenLayer(doc_);
        std::vector<SampleBytes> held;
        bool moved = false;
        const auto planes = [&live](auto&& each) {
            for (Channel& c : live.color) each(c);
            if (live.transparency) each(*live.transparency);
        };
        // Does nothing unless the planes are out at that moment. The catch block can therefore
        // call it whether the failure came before the move, during the snapshot or after the
        // planes were already returned.
        const auto putBack = [&] {
            if (!moved) return;
            size_t k = 0;
            planes([&](Channel& c) { c.data = std::move(held[k++]); });
            moved = false;
        };
        Document* active = session_.activeDocument;
        session_.activeDocument = &doc_;
        try {
            // Room for all colour planes plus transparency is reserved first, so that push_back
            // cannot run out of memory once some planes have been moved out.
            held.reserve(live.color.size() + 1);
            // With the sample data held aside, the snapshot below copies this layer's sizes and
            // settings but none of its pixels.
            planes([&held](Channel& c) { held.push_back(std::move(c.data)); c.data = SampleBytes(); });
            moved = true;
            asWas_ = std::const_pointer_cast<Document>(session_.historySnapshot());
            // The live planes must be back before anything else uses the document, and before
            // keepRows() reads from them.
            putBack();
            session_.activeDocument = active;
            Layer& kept = writtenLayer(*asWas_);
            // The snapshot kept each plane's size but has no bytes; this gives it memory for
            // keepRows() to fill.
            for (Channel& c : kept.color) c = Channel::unset(c.width, c.height, c.depth);
            if (kept.transparency) *kept.transparency = Channel::unset(kept.transparency->width, kept.transparency->height, kept.transparency->depth);
            // One flag per layer row, with rowsToKeep_ counting those still to be copied.
            rowsKept_.assign(static_cast<size_t>(std::max(0, live.height())), 0);
            rowsToKeep_ = live.height();
        } catch (const std::bad_alloc&) {
            putBack();
            session_.activeDocument = active;
            // Clears the half-made copy so that a later call starts again from nothing instead of
            // taking it for a finished one.
            asWas_.reset();
            rowsKept_.clear();
            rowsToKeep_ = 0;
            return memFullErr;
        }
    }
    const Layer& live = writtenLayer(doc_);
    // Turns canvas rows into layer rows, in 64 bits so the subtraction cannot overflow. With the
    // layer's top at 100, canvas rows 120 to 130 become 20 to 30.
    keepRows(int64_t(rows.top) - live.bounds.top, int64_t(rows.bottom) - live.bounds.top);
    return noErr;
}

// Copies the layer rows from top up to, but not including, bottom into the old state. The range is
// clipped to the layer, so rows outside it are ignored. A count of 0 means that no copy is waiting
// for rows.
void FilterRun::keepRows(int64_t top, int64_t bottom) {
    if (rowsToKeep_ == 0) return;
    Layer* kept = layerAsWas();
    Layer& live = writtenLayer(doc_);
    top = std::max<int64_t>(top, 0);
    bottom = std::min<int64_t>(bottom, static_cast<int64_t>(rowsKept_.size()));
    for (int64_t y = top; y < bottom; ++y) {
        // A row is saved once only. By a second request the live row may already hold new pixels,
        // and copying it again would overwrite the old ones.
        if (rowsKept_[static_cast<size_t>(y)]) continue;
        for (size_t c = 0; c < live.color.size(); ++c)
            std::memcpy(kept->color[c].row(static_cast<int32_t>(y)), live.color[c].row(static_cast<int32_t>(y)), live.color[c].rowBytes());
        if (live.transparency)
            std::memcpy(kept->transparency->row(static_cast<int32_t>(y)), live.transparency->row(static_cast<int32_t>(y)),
                        live.transparency->rowBytes());
        rowsKept_[static_cast<size_t>(y)] = 1;
        --rowsToKeep_;
    }
    // Frees the flags once every row is saved. The empty vector also gives keepAllRows() an empty
    // range.
    if (rowsToKeep_ == 0) rowsKept_ = std::vector<uint8_t>();
}

void FilterRun::keepAllRows() { keepRows(0, static_cast<int64_t>(rowsKept_.size())); }

// Rows that were not handed out still hold their old pixels, so they can be copied this late. The
// result is null if nothing asked for a copy during the run.
std::shared_ptr<const Document> FilterRun::asWas() {
    keepAllRows();
    return asWas_;
}

// Runs the selectors in order: parameters if a dialog is wanted, prepare, start, then continue for
// as long as areas are requested, and finish. The first nonzero result skips the selectors after
// it, but the flush, the recorded descriptor and the old state are still dealt with.
FilterOutcome runFilter(Session& session, Document& doc, const std::string& name, PluginMainProc entry,
                        const FilterRunOptions& options) {
    FilterOutcome out;
    Document* previousActive = session.activeDocument;
    std::shared_ptr<const Document> before;
    {
        // The inner block ends the run before the session hears of the change, so by then the
        // ports are closed and the earlier run and plug-in are current again.
        FilterRun run(session, doc, name);
        // The old state is kept only when the session is not suspended; otherwise before stays
        // null.
        if (session.suspendDepth == 0) run.keepAsItWas();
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
            // The areas asked for by the previous call are served first, so that the plug-in finds
            // its pixels ready when continue arrives.
            const OSErr e = run.advance();
            if (e != noErr) {
                r = e;
                break;
            }
            r = run.call(entry, filterSelectorContinue);
            ++out.continues;
        }
        // Done even after an error, and before finish and the check of wrote().
        run.flush();
        if (r == 0) r = run.call(entry, filterSelectorFinish);
        out.result = r;
        // Must be read while the run exists, because its destructor frees the descriptor handle.
        out.recorded = run.recordedDescriptor();
        out.changed = run.wrote();
        before = run.asWas();
    }
    // A failed or cancelled run leaves the last remembered parameters as they were.
    if (out.result == 0 && out.recorded) session.plugins[name].lastDescriptor = out.recorded;
    session.activeDocument = previousActive ? previousActive : &doc;
    // Depends on what was written and not on the result, so a run that failed halfway is still
    // reported along with the state before it.
    if (out.changed) session.documentChanged(name, std::move(before));
    return out;
}

// Needs no document, so it builds no FilterRun and hands over just the about record and the
// plug-in's own data slot. An exception gives -1, and the earlier plug-in name is restored either
// way.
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
