// Reading the active document into the working material, for the four source kinds.
#include "engine/PinxoraEngine.h"
#include "engine/kernels/Acquisition.h"
#include "engine/kernels/Bands.h"
#include "engine/kernels/BigMemory.h"
#include "engine/kernels/ColorAnswers.h"
#include "engine/KeptPlanes.h"

#include <pisupport/AutoSuite.h>
#include <pisupport/Support.h>
#include <foundation/Sizes.h>
#include <toolkit/DeepComposite.h>
#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

extern AutoSuite<PSChannelPortsSuite1> sPSChannelProcs;

namespace {

ReadImageDocumentDesc* doc() { return gFilterRecord ? gFilterRecord->documentInfo : nullptr; }

int32_t docMode() {
    if (auto* d = doc()) return d->imageMode;
    return gFilterRecord ? gFilterRecord->imageMode : static_cast<int32_t>(plugInModeRGBColor);
}

template <class T>
int listLength(const T* head) {
    int n = 0;
    for (; head; head = head->next) ++n;
    return n;
}

// The source rows from `row` on, about 1 MB of them, asked of the host as the in rectangle
// over the source's width; [top, bottom) is set to them, relative to src.top.
OSErr requestSourceRows(const VRect& src, int64_t rowBytes, int32_t row, int32_t& top, int32_t& bottom) {
    const int32_t sh = src.bottom - src.top;
    const int32_t rows = static_cast<int32_t>(std::clamp<int64_t>((int64_t(1) << 20) / std::max<int64_t>(1, rowBytes), 1, sh));
    top = row;
    bottom = std::min(sh, row + rows);
    SetInRect(VRect{src.top + top, src.left, src.top + bottom, src.right});
    return gFilterRecord->advanceState ? gFilterRecord->advanceState() : static_cast<OSErr>(errPlugInHostInsufficient);
}

// The byte offset in a source row of each work column's source pixel.
std::vector<size_t> sourceColumns(const pxe::WorkSize& ws, int32_t sw, size_t pixelBytes) {
    std::vector<size_t> column(static_cast<size_t>(ws.width));
    for (int32_t x = 0; x < ws.width; ++x) column[x] = static_cast<size_t>(std::min(pxe::sampleIndex(ws.step, x), sw - 1)) * pixelBytes;
    return column;
}

// Host buffers released at the end of a scope unless kept.
struct Buffers {
    PinxoraControler* owner;
    std::vector<uint8_t*> list;
    explicit Buffers(PinxoraControler* o) : owner(o) {}
    uint8_t* add(size_t size) {
        uint8_t* p = owner->newBuffer(size);
        if (p) list.push_back(p);
        return p;
    }
    ~Buffers() {
        for (auto*& p : list) owner->disposeBuffer(&p);
    }
};

OSErr readWorkImageAgain(WorkPicture& work);

}  // namespace

void PinxoraControler::releaseWorkImages() { work_.release(); }

void PinxoraControler::ConvertModeToRGBColor(int16_t imageMode, uint8_t pixel[4]) {
    if (imageMode == plugInModeRGBColor) return;
    int16_t c[4] = {pixel[0], pixel[1], pixel[2], pixel[3]};
    if (convertForPicture(CSModeToSpace(imageMode), plugIncolorServicesRGBSpace, c) == 0)
        for (int k = 0; k < 4; ++k) pixel[k] = static_cast<uint8_t>(c[k] & 0xFF);
}

void PinxoraControler::ConvertModeToLabColor(int16_t imageMode, uint8_t pixel[4]) {
    int16_t c[4] = {pixel[0], pixel[1], pixel[2], pixel[3]};
    if (convertForPicture(CSModeToSpace(imageMode), plugIncolorServicesLabSpace, c) == 0)
        for (int k = 0; k < 4; ++k) pixel[k] = static_cast<uint8_t>(c[k] & 0xFF);
}

void PinxoraControler::setInterface() {
    if (!gMyData) return;
    const int kind = gMyData->state.sourceKind;
    if (kind == 1 || kind == 3) gMyData->state.renderingMode = 2;
}

void PinxoraControler::MakeProxy() {
    acquisitionError = noErr;
    colorServiceError = noErr;
    colorServiceFailureTold = false;
    if (!gMyData || !gFilterRecord) return;
    // The planes in the work folder are an earlier run's until this window makes its own.
    gMyData->planesOfThisWindow = 0;
    planeFailureTold = false;
    try {
        chooseSourceAndRead();
    } catch (const std::bad_alloc&) {
        releaseWorkImages();
        gMyData->workWidth = gMyData->workHeight = gMyData->workPixelCount = 0;
        acquisitionError = memFullErr;
        showAlert({"No image!", "Image was not created.", {"no\u00b5emory"}});
    }
    // Colours read without the host's conversions are not the document's: told, and answered.
    if (acquisitionError == noErr && colorServicesFailed()) acquisitionError = colorServiceError;
}

void PinxoraControler::chooseSourceAndRead() {
    PinxoraStateRecord& s = gMyData->state;
    const int32_t mode = docMode();
    if (mode == plugInModeMultichannel || mode == plugInModeDeepMultichannel) {
        s.sourceKind = 1;
        getBigIndexedImage();
        return;
    }
    const int layers = doc() ? doc()->layerCount : 1;
    if (layers < 2) {
        s.sourceKind = 2;
        if (const int16_t e = getOneLayerImage()) {
            // A read that failed reaches the host as an error, whichever button ends the run.
            acquisitionError = e == 1 ? static_cast<OSErr>(memFullErr) : static_cast<OSErr>(e);
            showAlert({"No image!", "Image was not created.", {"no\u00b5emory"}});
        }
        return;
    }
    int16_t percent = 0;
    if (gFilterRecord->parameters && *gFilterRecord->parameters)
        percent = reinterpret_cast<const PinxoraParameters*>(*gFilterRecord->parameters)->percent;
    if (percent == 99) {
        s.sourceKind = 2;
        getChannelImage();
        return;
    }
    const int answer = showAlert({"The Picture has more than one Layer. What will we do ?", "choose one of:",
                                  {"Colorize the selected Layer", "Colorize All Layers",
                                   "Each Layer corespond to one Color"}});
    s.sourceKind = static_cast<int16_t>(pxe::sourceKindForAnswer(answer));
    if (s.sourceKind == 3) getIndexedChannelImage();
    else getChannelImage();
}

int16_t PinxoraControler::getOneLayerImage() {
    if (!gMyData || !gFilterRecord) return 1;
    engine_->initColorMaps();
    setReferenceWhite();
    releaseWorkImages();

    VRect src{0, 0, 0, 0};
    if (auto* d = doc()) src = (d->selection ? d->selection->bounds : d->bounds);
    else src = GetFilterRect();
    gMyData->sourceRect.top = src.top;
    gMyData->sourceRect.left = src.left;
    gMyData->sourceRect.bottom = src.bottom;
    gMyData->sourceRect.right = src.right;
    const int32_t sw = src.right - src.left, sh = src.bottom - src.top;
    const auto ws = pxe::workSizeFor(sw, sh);
    gMyData->workWidth = ws.width;
    gMyData->workHeight = ws.height;
    gMyData->workPixelCount = ws.width * ws.height;
    if (ws.width <= 0 || ws.height <= 0) return 1;
    const size_t n = fdn::sizeOf(ws.width, ws.height).saturated();

    // Nothing reads the Lab pixels after the histogram: unless asked to keep them, each band's
    // are made in memory of the band's own.
    uint8_t* rgba = newBuffer(4 * n);
    uint8_t* lab = rgba && keepLabImage ? newBuffer(4 * n) : nullptr;
    if (!rgba || (keepLabImage && !lab)) {
        disposeBuffer(&rgba);
        return 1;
    }
    work_.adopt(rgba, lab, false);

    if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
    gFilterRecord->inputRate = 1 << 16;
    gFilterRecord->maskRate = 1 << 16;
    gFilterRecord->inputPadding = 255;
    gFilterRecord->maskPadding = 255;
    const int planes = gFilterRecord->planes;
    gFilterRecord->inLoPlane = 0;
    gFilterRecord->inHiPlane = static_cast<int16_t>(planes - 1);
    // The source is taken in bands of rows that stay in the cache, each one request; the read
    // needs no mask and no out area (asking for one would make the host copy the whole
    // rectangle out and back).
    const VRect none{0, 0, 0, 0};
    SetMaskRect(none);
    SetOutRect(none);
    int32_t bandTop = 0, bandBottom = 0;  // source rows of the band held, relative to src.top
    const auto requestBand = [&](int32_t row) -> OSErr {
        const int sampleBytes = gFilterRecord->depth == 16 ? 2 : gFilterRecord->depth == 32 ? 4 : 1;
        if (const OSErr e = requestSourceRows(src, int64_t(sw) * std::max(planes, 1) * sampleBytes, row, bandTop, bandBottom))
            return e;
        return gFilterRecord->inData && planes > 0 ? 0 : 1;
    };
    if (const OSErr err = requestBand(0)) {
        releaseWorkImages();
        return err;
    }

    const int depth = (gFilterRecord->depth == 16 || gFilterRecord->depth == 32) ? static_cast<int>(gFilterRecord->depth) : 8;
    const int bytes = depth / 8;
    const int kept = std::min(planes, 5);  // the pixel holds at most five samples
    const int16_t mode = gFilterRecord->imageMode;
    // Transparency is the plane after the mode's colour planes, at every depth, as the
    // write-back writes it (grey + alpha: 2 planes; RGB and Lab: 4; CMYK: 5).
    const int colors = pxe::colorPlanesOfSpace(CSModeToSpace(mode));
    const bool hasAlpha = planes > colors && colors < kept;
    const int16_t white[3] = {gMyData->state.referenceLab[0], gMyData->state.referenceLab[1], gMyData->state.referenceLab[2]};
    const std::vector<size_t> column = sourceColumns(ws, sw, static_cast<size_t>(planes) * bytes);
    pxe::SampleLayout layout;
    layout.column = column.data();
    layout.width = ws.width;
    layout.depth = depth;
    layout.kept = kept;
    layout.colors = colors;
    layout.hasAlpha = hasAlpha;
    // An RGB document of 8 bits is its own RGB: ConvertModeToRGBColor asks nothing for it.
    layout.samplesAreRGB = mode == plugInModeRGBColor;
    layout.packed = depth == 8 && planes == 3;
    for (int32_t x = 0; layout.packed && x < ws.width; ++x) layout.packed = column[x] == 3 * static_cast<size_t>(x);
    // The host's colour services are deterministic and are asked only from this thread: the
    // workers read each band's pixels and note the sample values never answered yet; this
    // thread asks the host for those, each once, in the order of the rows that met them first;
    // then the workers write the pixels that waited and add them to the histogram. While this
    // thread asks for one band's values, the workers read the next band (its rows are lower, so
    // they claim no value this band asks for) and finish the band before (whose values were
    // all answered), so this thread does little but ask.
    pxe::ColorAnswers answers(!layout.samplesAreRGB);
    tbb::enumerable_thread_specific<pxe::HistogramAccumulator> sums;
    tbb::enumerable_thread_specific<pxe::RowScratch> scratches;
    struct Band {
        int32_t first = 0, end = 0, top = 0;  // output rows [first, end); source row of in
        const uint8_t* in = nullptr;
        ptrdiff_t rowBytes = 0;
        std::vector<pxe::RowAnswers> left;  // its rows' waiting pixels; memory kept for a later band
        bool waiting = false;
    };
    Band bands[3];
    std::vector<std::pair<uint32_t, int32_t>> claims;  // a band's claims, key and row
    std::vector<uint32_t> asks;                          // a band's values to ask the host for
    const auto sourceRow = [&](int32_t y) { return std::min(pxe::sampleIndex(ws.step, y), sh - 1); };
    const auto rowOut = [&](long y) {
        pxe::RowOut o;
        o.rgba = rgba + 4 * static_cast<size_t>(y) * ws.width;
        o.lab = lab ? lab + 4 * static_cast<size_t>(y) * ws.width : nullptr;
        o.sum = &sums.local();
        o.whiteL = white[0];
        o.whiteA = white[1];
        return o;
    };
    // The band from output row y on: its source rows requested when the held band lacks them.
    const auto take = [&](Band& b, int32_t y) -> OSErr {
        const int32_t sy = sourceRow(y);
        if (sy < bandTop || sy >= bandBottom)
            if (const OSErr err = requestBand(sy)) return err;
        b.first = y;
        b.end = y + 1;
        while (b.end < ws.height && sourceRow(b.end) < bandBottom) ++b.end;
        b.in = static_cast<const uint8_t*>(gFilterRecord->inData);
        b.rowBytes = gFilterRecord->inRowBytes;
        b.top = bandTop;
        b.waiting = false;
        if (b.left.size() < static_cast<size_t>(b.end - y)) b.left.resize(static_cast<size_t>(b.end - y));
        return 0;
    };
    const auto read = [&](Band& b) {
        std::atomic<bool> waiting{false};
        pxe::forBands(b.first, b.end, 4, [&](long r0, long r1) {
            auto& scratch = scratches.local();
            bool rowsWait = false;
            for (long r = r0; r < r1; ++r) {
                const uint8_t* src = b.in + static_cast<ptrdiff_t>(sourceRow(static_cast<int32_t>(r)) - b.top) * b.rowBytes;
                if (!pxe::readRowAnswered(answers, scratch, layout, src, static_cast<int32_t>(r), rowOut(r), b.left[r - b.first]))
                    rowsWait = true;
            }
            if (rowsWait) waiting.store(true, std::memory_order_relaxed);
        });
        b.waiting = waiting.load();
    };
    const auto ask = [&](Band& b) {
        if (!b.waiting) return;
        // The values whose claims stand, each once, row after row in the order met.
        claims.clear();
        for (int32_t r = b.first; r < b.end; ++r)
            for (const uint32_t key : b.left[r - b.first].claimed) claims.emplace_back(key, r);
        constexpr size_t ahead = 16;
        asks.clear();
        for (size_t i = 0; i < claims.size(); ++i) {
            if (i + ahead < claims.size()) __builtin_prefetch(answers.state(claims[i + ahead].first));
            if (answers.asks(claims[i].first, claims[i].second)) asks.push_back(claims[i].first);
        }
        for (size_t i = 0; i < asks.size(); ++i) {
            if (i + ahead < asks.size()) __builtin_prefetch(answers.state(asks[i + ahead]));
            const uint32_t key = asks[i];
            uint8_t rgb[4] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16),
                              static_cast<uint8_t>(key >> 24)};
            uint8_t l[4] = {rgb[0], rgb[1], rgb[2], rgb[3]};
            ConvertModeToRGBColor(mode, rgb);
            ConvertModeToLabColor(mode, l);
            answers.answer(key, static_cast<uint32_t>(rgb[0]) | static_cast<uint32_t>(rgb[1]) << 8 | static_cast<uint32_t>(rgb[2]) << 16,
                           static_cast<uint32_t>(l[0]) | static_cast<uint32_t>(l[1]) << 8 | static_cast<uint32_t>(l[2]) << 16);
        }
    };
    const auto finish = [&](Band& b) {
        if (!b.waiting) return;
        pxe::forBands(b.first, b.end, 4, [&](long r0, long r1) {
            for (long r = r0; r < r1; ++r) {
                const pxe::RowAnswers& row = b.left[r - b.first];
                if (!row.waiting.empty()) pxe::finishRowAnswered(answers, row, rowOut(r));  // else whole when read
            }
        });
        b.waiting = false;
    };
    Band* done = nullptr;  // asked, its waiting pixels not yet written
    Band* current = &bands[0];
    Band* next = &bands[1];
    Band* spare = &bands[2];
    if (const OSErr err = take(*current, 0)) {
        releaseWorkImages();
        return err;
    }
    read(*current);
    for (;;) {
        const bool more = current->end < ws.height;
        Band* const reading = next;
        Band* const finishing = done;
        auto readNext = [&] { read(*reading); };
        auto finishDone = [&] { finish(*finishing); };
        tbb::task_group tasks;  // after the code it runs: on an exception it waits for its tasks first
        if (more) {
            // The band held goes: what is left of the current one needs only its answers.
            if (const OSErr err = take(*next, current->end)) {
                releaseWorkImages();
                return err;
            }
            pxe::startTask(tasks, readNext);
        }
        if (finishing) pxe::startTask(tasks, finishDone);
        ask(*current);
        pxe::waitTasks(tasks);
        if (!more) {
            finish(*current);
            break;
        }
        // The band finished is free for the one after next.
        Band* const freed = finishing ? finishing : spare;
        done = current;
        current = next;
        next = freed;
    }
    // Integer sums and largest distances: the same in any order of the workers.
    sums.combine_each([this](const pxe::HistogramAccumulator& part) { pxe::addHistogram(engine_->histogram, part); });
    if (hasAlpha) pxe::whitenTransparent(rgba, n);
    engine_->finishLab();
    work_.setReadAgain(mode == plugInModeRGBColor && depth == 8 && planes == 3);
    return 0;
}

bool PinxoraControler::workImageAsRead() {
    if (!work_.holdsResult()) return true;
    const OSErr e = readWorkImageAgain(work_);
    if (e == noErr) return true;
    if (acquisitionError == noErr) acquisitionError = e;
    showAlert({"The picture could not be read again.",
               "The host refused the document's pixels (error " + std::to_string(e) +
                   "), so the step asked for was not done. The result stays as it is.",
               {"OK"}});
    return false;
}

namespace {

// The one-layer read's RGBA again, for an 8-bit RGB document of three planes: its samples as
// they are, each work pixel taken at the same source row and column, opaque.
OSErr readWorkImageAgain(WorkPicture& work) {
    uint8_t* rgba = gMyData ? work.toReadAgain() : nullptr;
    if (!rgba || !gFilterRecord || !work.canReadAgain()) return errPlugInHostInsufficient;
    // A picture drawn in this memory (the result) keeps its own copy from here on.
    PinxoraControler::takeBackLentPixels(rgba);
    const VRect src{gMyData->sourceRect.top, gMyData->sourceRect.left, gMyData->sourceRect.bottom,
                    gMyData->sourceRect.right};
    const int32_t sw = src.right - src.left, sh = src.bottom - src.top;
    const auto ws = pxe::workSizeFor(sw, sh);
    if (ws.width != gMyData->workWidth || ws.height != gMyData->workHeight || gFilterRecord->planes != 3)
        return errPlugInHostInsufficient;
    gFilterRecord->inLoPlane = 0;
    gFilterRecord->inHiPlane = 2;
    gFilterRecord->inputRate = 1 << 16;
    gFilterRecord->inputPadding = 255;
    const VRect none{0, 0, 0, 0};
    SetMaskRect(none);
    SetOutRect(none);
    const std::vector<size_t> column = sourceColumns(ws, sw, 3);
    const auto sourceRow = [&](int32_t y) { return std::min(pxe::sampleIndex(ws.step, y), sh - 1); };
    for (int32_t y = 0; y < ws.height;) {
        int32_t top = 0, bottom = 0;
        if (const OSErr e = requestSourceRows(src, int64_t(sw) * 3, sourceRow(y), top, bottom)) return e;
        if (!gFilterRecord->inData) return errPlugInHostInsufficient;
        const auto* in = static_cast<const uint8_t*>(gFilterRecord->inData);
        const ptrdiff_t rowBytes = gFilterRecord->inRowBytes;
        int32_t end = y;
        while (end < ws.height && sourceRow(end) < bottom) ++end;
        pxe::forBands(y, end, 4, [&](long r0, long r1) {
            for (long r = r0; r < r1; ++r) {
                const uint8_t* row = in + static_cast<ptrdiff_t>(sourceRow(static_cast<int32_t>(r)) - top) * rowBytes;
                uint8_t* out = rgba + 4 * static_cast<size_t>(r) * ws.width;
                for (int32_t x = 0; x < ws.width; ++x, out += 4) {
                    const uint8_t* p = row + column[x];
                    out[0] = p[0];
                    out[1] = p[1];
                    out[2] = p[2];
                    out[3] = 255;
                }
            }
        });
        y = end;
    }
    work.readAgainDone();
    return noErr;
}

// The document rectangle the channel reads of a source kind take.
VRect channelSourceRect(int16_t sourceKind) {
    auto* d = doc();
    if (!d) return VRect{0, 0, 0, 0};
    // Channels are canvas-sized; each layer is placed by the host at its own bounds within
    // the rectangle. What is written back covers the filter rectangle (kinds 2 and 4), the
    // exports the whole document (kind 3).
    if (sourceKind == 1) return d->alphaChannels ? d->alphaChannels->bounds : d->bounds;
    if (sourceKind == 3 || !d->selection) return d->bounds;
    return d->selection->bounds;
}

bool computeChannelRects(const VRect& source, VRect& src, VRect& dst) {
    src = source;
    const int32_t w = src.right - src.left, h = src.bottom - src.top;
    if (w <= 0 || h <= 0) return false;
    const auto ws = pxe::workSizeFor(w, h);
    dst.top = src.top;
    dst.left = src.left;
    dst.right = static_cast<int32_t>(static_cast<float>(src.left) + ws.scale * static_cast<float>(w));
    dst.bottom = static_cast<int32_t>(static_cast<float>(src.top) + ws.scale * static_cast<float>(h));
    dst.right = std::clamp(dst.right, dst.left + 1, dst.left + kMaxWorkSide);
    dst.bottom = std::clamp(dst.bottom, dst.top + 1, dst.top + kMaxWorkSide);
    gMyData->workWidth = std::max(0, dst.right - dst.left);
    gMyData->workHeight = std::max(0, dst.bottom - dst.top);
    gMyData->workPixelCount = gMyData->workWidth * gMyData->workHeight;
    return gMyData->workPixelCount > 0;
}

// One channel scaled from src to dst, as 8-bit samples of the working size. Channels of 16
// or 32 bits are read at their depth and brought to 8 bits by the one-layer read's rules.
void readChannel(const ReadChannelDesc* channel, const VRect& src, const VRect& dst, uint8_t* out) {
    const int32_t w = dst.right - dst.left, h = dst.bottom - dst.top;
    const size_t n = fdn::sizeOf(w, h).saturated();
    if (!channel || !channel->port || n == 0) return;
    const int depth = channel->depth == 16 || channel->depth == 32 ? channel->depth : 8;
    std::vector<uint8_t> deep;
    PixelMemoryDesc desc{};
    desc.depth = depth;
    desc.colBits = depth;
    desc.rowBits = depth * w;
    if (depth == 8) {
        desc.data = out;
    } else {
        deep.resize(n * (depth / 8));
        desc.data = deep.data();
    }
    PSScaling scaling{src, dst};
    VRect readRect = dst;
    try {
        Boolean canRead = 1;
        sPSChannelProcs->CanRead(channel->port, &canRead);
        sPSChannelProcs->ReadScaledPixels(channel->port, &readRect, &scaling, &desc);
    } catch (...) {
        // A host without channel ports: the channel reads as it was prepared.
        return;
    }
    if (depth != 8)
        for (size_t i = 0; i < n; ++i) out[i] = pxe::sampleTo8(deep.data() + i * (depth / 8), depth);
}

}  // namespace

void PinxoraControler::getChannelImage() {
    if (!gMyData || !gFilterRecord) return;
    engine_->initColorMaps();
    setReferenceWhite();
    releaseWorkImages();
    auto* d = doc();
    ReadLayerDesc* layers = d ? d->layersDescriptor : nullptr;
    intptr_t target = d ? d->targetLayerIndex : 0;
    if (gFilterRecord->propertyProcs && gFilterRecord->propertyProcs->getPropertyProc) {
        intptr_t v = 0;
        if (gFilterRecord->propertyProcs->getPropertyProc(kHostSignature, propTargetLayerIndex, 0, &v, nullptr) == 0)
            target = v;
    }
    VRect src{}, dst{};
    if (!layers || !computeChannelRects(channelSourceRect(gMyData->state.sourceKind), src, dst)) {
        gMyData->workWidth = gMyData->workHeight = gMyData->workPixelCount = 0;
        engine_->finishLab();
        return;
    }
    const int nch = std::min(listLength(layers->compositeChannelsList), 4);
    const int32_t W = gMyData->workWidth, H = gMyData->workHeight;
    const size_t P = fdn::sizeOf(W, H).saturated();
    const int kind = gMyData->state.sourceKind;

    uint8_t* rgba = newBuffer(4 * P);
    uint8_t* lab = rgba ? newBuffer(4 * P) : nullptr;
    if (!rgba || !lab) {
        disposeBuffer(&rgba);
        gMyData->workWidth = gMyData->workHeight = gMyData->workPixelCount = 0;
        engine_->finishLab();
        return;
    }
    work_.adopt(rgba, lab, false);
    Buffers scratch(this);
    uint8_t* L = scratch.add(4 * P);
    uint8_t* T = scratch.add(P);
    uint8_t* B = scratch.add(4 * P);
    if (!L || !T || !B) {
        releaseWorkImages();
        gMyData->workWidth = gMyData->workHeight = gMyData->workPixelCount = 0;
        engine_->finishLab();
        return;
    }
    std::memset(B, 0, 4 * P);
    std::memset(rgba, 255, 4 * P);
    std::memset(lab, 255, 4 * P);
    std::memset(L, 255, 4 * P);
    tk::BitmapContext canvas(B, W, H, 4 * static_cast<size_t>(W), documentColorSpace());
    const int16_t mode = static_cast<int16_t>(docMode());

    // The selected layer is read as its own samples: its opacity stays a setting of the layer,
    // which the host applies when it shows it. A composite shows each layer at its opacity,
    // which thins the layer (its alpha), not its colour.
    const bool ownSamples = kind != 4;
    const auto takesPart = [&](const ReadLayerDesc* layer, int i) {
        return (kind == 4 || i == target) && (layer->layerFlags & kPILayerVisible) && (layer->layerFlags & kPILayerPixelBased);
    };
    const auto blendOf = [](const ReadLayerDesc* layer) {
        const auto blend = tk::blendModeFromInt(pxe::blendModeForKey(layer->blendMode));
        return blend ? *blend : tk::BlendMode::Normal;
    };
    // The layer's straight RGBA in L over pixels [q0, q1), its opacity folded into its alpha.
    const auto readLayer = [&](ReadLayerDesc* layer, size_t q0, size_t q1) {
        const float o = ownSamples ? 1.0f
                                   : (static_cast<float>(layer->opacity) / 255.0f) *
                                         (static_cast<float>(layer->fillOpacity) / 255.0f);
        int p = 0;
        for (ReadChannelDesc* ch = layer->compositeChannelsList; ch && p < nch; ch = ch->next, ++p)
            readChannel(ch, src, dst, rgba + p * P);
        if (layer->transparency) readChannel(layer->transparency, src, dst, T);
        else std::memset(T, 255, P);
        for (size_t q = q0; q < q1; ++q) {
            uint8_t px[4] = {255, 255, 255, 255};
            for (int k = 0; k < nch; ++k) px[k] = rgba[k * P + q];
            ConvertModeToRGBColor(mode, px);
            uint8_t* l = L + 4 * q;
            l[0] = px[0], l[1] = px[1], l[2] = px[2];
            l[3] = o == 1.0f ? T[q] : static_cast<uint8_t>(static_cast<float>(T[q]) * o);
        }
    };
    bool read = false;
    int i = 0;
    for (ReadLayerDesc* layer = layers; layer; layer = layer->next, ++i) {
        if (!takesPart(layer, i)) continue;
        readLayer(layer, 0, P);
        read = true;
        if (ownSamples) break;
        const tk::Image image = tk::Image::fromRGBA(L, W, H, 4 * static_cast<size_t>(W), tk::AlphaInfo::Last,
                                                    tk::ColorSpace::deviceRGB(), true);
        canvas.setBlendMode(blendOf(layer));
        canvas.drawImage(tk::Rect(0, 0, W, H), image);
    }
    // Where the composite is partly covered its 8-bit premultiplied bytes hold too little of
    // the colour (at alpha 1 one level: 200/30/40 comes back 255/0/0), so those rows are
    // composed again at 16 bits and their partly covered pixels take that colour. Opaque and
    // empty pixels keep the bytes of the drawing, and an opaque design costs nothing more.
    int32_t deepTop = 0, deepEnd = 0;
    uint16_t* deep = nullptr;
    if (!ownSamples && read && pxe::partlyCoveredRows(B, W, H, deepTop, deepEnd)) {
        const size_t first = static_cast<size_t>(deepTop) * static_cast<size_t>(W);
        const size_t count = static_cast<size_t>(deepEnd - deepTop) * static_cast<size_t>(W);
        uint8_t* bytes = scratch.add(fdn::sizeOf(count, 8).saturated());
        if (!bytes) throw std::bad_alloc();
        std::memset(bytes, 0, 8 * count);
        deep = reinterpret_cast<uint16_t*>(bytes);
        i = 0;
        for (ReadLayerDesc* layer = layers; layer; layer = layer->next, ++i) {
            if (!takesPart(layer, i)) continue;
            readLayer(layer, first, first + count);
            tk::composeDeep(blendOf(layer), L + 4 * first, 4 * static_cast<size_t>(W), deep, static_cast<size_t>(W), W,
                            deepEnd - deepTop);
        }
    }
    // Straight colour: the reduction and the write-back work on the colours the designer
    // sees, not on colours darkened towards black by their coverage.
    if (ownSamples && read) std::memcpy(rgba, L, 4 * P);
    else pxe::unpremultiply(B, rgba, P);
    if (deep)
        pxe::takeDeepColours(rgba + 4 * static_cast<size_t>(deepTop) * static_cast<size_t>(W), deep,
                             static_cast<size_t>(deepEnd - deepTop) * static_cast<size_t>(W));
    pxe::whitenTransparent(rgba, P);
    const int16_t white[3] = {gMyData->state.referenceLab[0], gMyData->state.referenceLab[1], gMyData->state.referenceLab[2]};
    for (size_t q = 0; q < P; ++q) {
        uint8_t px[4] = {rgba[4 * q], rgba[4 * q + 1], rgba[4 * q + 2], 0};
        ConvertModeToLabColor(plugInModeRGBColor, px);
        lab[4 * q] = px[0], lab[4 * q + 1] = px[1], lab[4 * q + 2] = px[2], lab[4 * q + 3] = rgba[4 * q + 3];
        // A pixel counts by its alpha: one nobody sees takes no part in the colours found.
        pxe::fillColorMap(engine_->histogram, white, px, rgba[4 * q + 3]);
    }
    engine_->finishLab();
}

void PinxoraControler::getIndexedChannelImage() {
    if (!gMyData || !gFilterRecord) return;
    releaseWorkImages();
    PinxoraStateRecord& s = gMyData->state;
    auto* d = doc();
    ReadLayerDesc* layers = d ? d->layersDescriptor : nullptr;
    VRect src{}, dst{};
    s.colorCount = 0;
    if (!layers || !computeChannelRects(channelSourceRect(3), src, dst)) {
        setReferenceWhite();
        return;
    }
    const int nch = std::min(listLength(layers->compositeChannelsList), 4);
    const int32_t W = gMyData->workWidth, H = gMyData->workHeight;
    const size_t P = fdn::sizeOf(W, H).saturated();
    uint8_t* rgba = newBuffer(4 * P);
    uint8_t* lab = rgba ? newBuffer(4 * P) : nullptr;
    Buffers scratch(this);
    uint8_t* C = lab ? scratch.add(P) : nullptr;
    if (!rgba || !lab || !C) {
        disposeBuffer(&rgba);
        disposeBuffer(&lab);
        gMyData->workWidth = gMyData->workHeight = gMyData->workPixelCount = 0;
        setReferenceWhite();
        return;
    }
    work_.adopt(rgba, lab, false);  // scratch for the layers' channels, no picture
    const int16_t mode = static_cast<int16_t>(docMode());
    int k = 0;
    for (ReadLayerDesc* layer = layers; layer && k < kMaxColors; layer = layer->next, ++k) {
        if (!((layer->layerFlags & kPILayerVisible) && (layer->layerFlags & kPILayerPixelBased))) continue;
        int p = 0;
        for (ReadChannelDesc* ch = layer->compositeChannelsList; ch && p < nch; ch = ch->next, ++p)
            readChannel(ch, src, dst, rgba + p * P);
        if (layer->transparency) readChannel(layer->transparency, src, dst, C);
        else std::memset(C, 255, P);
        const float o = (static_cast<float>(layer->opacity) / 255.0f) * (static_cast<float>(layer->fillOpacity) / 255.0f);
        // 64-bit sums: a layer may cover every pixel of a full-size image.
        uint64_t count = 0, sum[3] = {0, 0, 0};
        for (size_t q = 0; q < P; ++q) {
            const uint8_t t = C[q];
            C[q] = static_cast<uint8_t>(255.0f - static_cast<float>(t) * o);
            if (t == 0) continue;
            ++count;
            uint8_t px[4] = {255, 255, 255, 255};
            for (int c = 0; c < nch; ++c) px[c] = rgba[c * P + q];
            ConvertModeToRGBColor(mode, px);
            sum[0] += px[0], sum[1] += px[1], sum[2] += px[2];
        }
        FoundColorEntry& f = s.foundColors[k];
        f.red = static_cast<uint16_t>(count ? sum[0] / count : 0);
        f.green = static_cast<uint16_t>(count ? sum[1] / count : 0);
        f.blue = static_cast<uint16_t>(count ? sum[2] / count : 0);
        saveAlphaChannel(static_cast<int16_t>(k), C, static_cast<double>(P));
    }
    s.colorCount = static_cast<int16_t>(k);
    gMyData->planesOfThisWindow = 1;
    setReferenceWhite();
}

void PinxoraControler::getBigIndexedImage() {
    if (!gMyData || !gFilterRecord) return;
    PinxoraStateRecord& s = gMyData->state;
    auto* d = doc();
    ReadChannelDesc* channels = d ? d->alphaChannels : nullptr;
    VRect src{}, dst{};
    if (!channels || !computeChannelRects(channelSourceRect(1), src, dst)) return;
    const int32_t W = gMyData->workWidth, H = gMyData->workHeight;
    const size_t P = fdn::sizeOf(W, H).saturated();
    Buffers scratch(this);
    uint8_t* C = scratch.add(P);
    uint8_t* R = C ? scratch.add(4 * P) : nullptr;
    if (!C || !R) return;
    loadChannelColors();
    const int count = std::min(d->alphaChannelCount, kMaxColors);
    s.colorCount = static_cast<int16_t>(std::max(0, count));
    s.colorTableCount = s.colorCount;
    int b = 0;
    for (ReadChannelDesc* ch = channels; ch && b < count; ch = ch->next, ++b) {
        std::memset(C, 255, P);
        readChannel(ch, src, dst, C);
        for (size_t q = 0; q < P; ++q) R[4 * q] = R[4 * q + 1] = R[4 * q + 2] = 0, R[4 * q + 3] = C[q];
        saveAlphaChannel(static_cast<int16_t>(b), C, static_cast<double>(P));
        saveBigAlphaChannel(static_cast<int16_t>(b), R, 4.0 * static_cast<double>(P));
    }
    gMyData->planesOfThisWindow = 1;
}
