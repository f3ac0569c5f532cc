// The write-back of the recoloured picture into the document, at its bit depth and in its
// own colour mode: the rows in bands of the host's out area, each written where the one pass
// writes it (on the workers for RGB), with the work picture's coverage beside the colours.
#include "PinxoraControler.h"
#include "engine/KeptPlanes.h"
#include "engine/kernels/BigMemory.h"

#include <foundation/Cpu.h>
#include <foundation/Sizes.h>
#include <pisupport/Support.h>
#include <toolkit/Graphics.h>
#include <workers/Workers.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace {

// Colour samples a pixel of the document takes before its transparency: the document's own
// mode (grey, CMYK, Lab) through the host's colour services; RGB and modes without a colour
// space take the picture's red, green and blue.
struct OutputModel {
    int16_t space = plugIncolorServicesRGBSpace;
    int colors = 3;   // colour samples per pixel
    int samples = 3;  // samples written per pixel (colour, then coverage)
    // Whether the coverage is written as the layer's transparency; without it the colour is
    // the picture laid over white by the coverage.
    bool transparency = false;
};

OutputModel outputModel(const FilterRecord* r) {
    OutputModel m;
    const int16_t s = CSModeToSpace(r->imageMode);
    if (s == plugIncolorServicesGraySpace) m = {s, 1, 1};
    else if (s == plugIncolorServicesCMYKSpace) m = {s, 4, 4};
    else if (s == plugIncolorServicesLabSpace) m = {s, 3, 3};
    const int planes = std::max<int>(1, r->planes);
    m.samples = std::min(planes, m.colors + 1);
    m.transparency = m.samples > m.colors;
    return m;
}

// The picture's colour c laid over white paper by the coverage a, as drawing it over white
// gives; an opaque pixel keeps its colour exactly.
inline void overWhite(uint8_t c[3], uint8_t a) {
    if (a == 255) return;
    for (int k = 0; k < 3; ++k) c[k] = static_cast<uint8_t>((c[k] * a + 255 * (255 - a) + 127) / 255);
}

template <typename T>
T sampleOf(uint8_t v) {
    if constexpr (sizeof(T) == 1) return v;
    else if constexpr (sizeof(T) == 2) return static_cast<T>((v * 1285 + 5) / 10);
    else return static_cast<T>(v / 255.0);
}

// The part of the filter rectangle that the target layer covers: only there can a pixel
// have been read, so only there is one written (the host would grow the layer to take the
// rest, as far as a layer lies off the canvas).
VRect writtenPart(const VRect& f) {
    VRect w = f;
    const ReadImageDocumentDesc* d = gFilterRecord ? gFilterRecord->documentInfo : nullptr;
    if (d && d->targetCompositeChannels) {
        const VRect& b = d->targetCompositeChannels->bounds;
        w = VRect{std::max(f.top, b.top), std::max(f.left, b.left), std::min(f.bottom, b.bottom), std::min(f.right, b.right)};
    }
    if (w.right <= w.left || w.bottom <= w.top) return VRect{0, 0, 0, 0};
    return w;
}

// One row of 8-bit RGB out samples from the picture's pixels and the coverage of the work
// pixels at the same place (null: opaque), as the loop of writeSamples makes them: with the
// coverage as a fourth sample, or the colour laid over white by it (the same bytes as
// overWhite, which leaves an opaque pixel as it is). Also built for AVX2, where it is
// vectorised, and run so where the processor has it.
[[gnu::always_inline]] inline void rgb8Row(uint8_t* __restrict out, const uint8_t* __restrict p,
                                           const uint8_t* __restrict work, int64_t n, bool transparency) {
    if (transparency) {
        for (int64_t x = 0; x < n; ++x) {
            out[4 * x] = p[4 * x], out[4 * x + 1] = p[4 * x + 1], out[4 * x + 2] = p[4 * x + 2];
            out[4 * x + 3] = work ? work[4 * x + 3] : uint8_t{255};
        }
        return;
    }
    if (!work) {
        for (int64_t x = 0; x < n; ++x)
            out[3 * x] = p[4 * x], out[3 * x + 1] = p[4 * x + 1], out[3 * x + 2] = p[4 * x + 2];
        return;
    }
    for (int64_t x = 0; x < n; ++x) {
        const uint32_t a = work[4 * x + 3];
        for (int k = 0; k < 3; ++k)
            out[3 * x + k] = static_cast<uint8_t>((p[4 * x + k] * a + 255 * (255 - a) + 127) / 255);
    }
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void rgb8RowAvx2(uint8_t* out, const uint8_t* p, const uint8_t* work, int64_t n,
                                         bool transparency) {
    rgb8Row(out, p, work, n, transparency);
}
#endif
void writeRgb8Row(uint8_t* out, const uint8_t* p, const uint8_t* work, int64_t n, bool transparency) {
#if defined(__x86_64__)
    if (fdn::hasAvx2()) return rgb8RowAvx2(out, p, work, n, transparency);
#endif
    rgb8Row(out, p, work, n, transparency);
}

// Rows top to bottom, pixels left to right, over `part`, the band of the written part of the
// filter rectangle f that the out area holds. The picture covers f; each output pixel takes
// its work pixel by its position in f, so a filter rectangle larger than the working size
// never reads past the work image; at the working size the mapping is one to one.
// `picture` holds the rows from row `pictureTop` of f on.
template <typename T>
OSErr writeSamples(PinxoraControler& c, const VRect& f, const VRect& part, const uint8_t* picture, int64_t pictureTop = 0) {
    FilterRecord* r = gFilterRecord;
    const OutputModel m = outputModel(r);
    const int64_t W = int64_t(f.right) - f.left, H = int64_t(f.bottom) - f.top;
    const int64_t x0 = int64_t(part.left) - f.left, y0 = int64_t(part.top) - f.top;
    const int64_t PW = int64_t(part.right) - part.left, PH = int64_t(part.bottom) - part.top;
    const uint8_t* work = c.workCoverage();
    const int64_t ww = gMyData->workWidth, wh = gMyData->workHeight;
    const bool haveWork = work && ww > 0 && wh > 0;
    const size_t rowBytes = fdn::sizeOf(PW, m.samples, sizeof(T)).saturated();
    // Out row py of the band: where its samples go, its picture's pixels, its work row.
    struct Row {
        T* out;
        const uint8_t* p;
        int64_t wy;
    };
    const auto rowAt = [&](int64_t py) {
        const int64_t y = y0 + py;
        return Row{reinterpret_cast<T*>(static_cast<uint8_t*>(r->outData) + py * r->outRowBytes), picture + ((y - pictureTop) * W + x0) * 4,
                   haveWork ? std::min(wh - 1, y * wh / H) : 0};
    };
    // The coverage of output column x on a row of work row wy (255: no coverage to read).
    const auto coverageAt = [&](int64_t x, int64_t wy) -> uint8_t {
        return haveWork ? work[(wy * ww + std::min(ww - 1, x * ww / W)) * 4 + 3] : uint8_t{255};
    };
    if (m.space == plugIncolorServicesRGBSpace) {
        // No colour service to ask: the rows are written band by band on the workers, each
        // where the one pass below writes it; at the working size each output pixel is its
        // own work pixel.
        const bool oneToOne = sizeof(T) == 1 && (m.samples == 3 || m.samples == 4) && (!haveWork || (ww == W && wh == H));
        workers::forRowBands(PH, rowBytes, [&](int64_t b0, int64_t b1) {
            if (oneToOne) {
                for (int64_t py = b0; py < b1; ++py) {
                    const int64_t y = y0 + py;
                    writeRgb8Row(static_cast<uint8_t*>(r->outData) + py * r->outRowBytes, picture + ((y - pictureTop) * W + x0) * 4,
                                 haveWork ? work + (y * ww + x0) * 4 : nullptr, PW, m.transparency);
                }
                return;
            }
            for (int64_t py = b0; py < b1; ++py) {
                auto [out, p, wy] = rowAt(py);
                for (int64_t x = x0; x < x0 + PW; ++x, p += 4) {
                    const uint8_t coverage = coverageAt(x, wy);
                    uint8_t s[4] = {p[0], p[1], p[2], coverage};
                    if (!m.transparency) overWhite(s, coverage);
                    for (int k = 0; k < m.samples; ++k) *out++ = sampleOf<T>(s[k]);
                }
            }
        });
        return noErr;
    }
    // The host's colour services are asked from this thread only, one conversion for each run
    // of equal pixels, in the order of the rows.
    uint8_t lastRGB[3] = {0, 0, 0};
    int16_t lastColor[4] = {0, 0, 0, 0};
    bool haveLast = false;
    for (int64_t py = 0; py < PH; ++py) {
        auto [out, p, wy] = rowAt(py);
        for (int64_t x = x0; x < x0 + PW; ++x, p += 4) {
            const uint8_t coverage = coverageAt(x, wy);
            uint8_t rgb[4] = {p[0], p[1], p[2], 255};
            if (!m.transparency) overWhite(rgb, coverage);
            std::array<uint8_t, 5> s{rgb[0], rgb[1], rgb[2], 0, 0};
            if (!haveLast || std::memcmp(lastRGB, rgb, 3) != 0) {
                int16_t col[4] = {rgb[0], rgb[1], rgb[2], 0};
                if (const int16_t e = c.convertForPicture(plugIncolorServicesRGBSpace, m.space, col)) {
                    // Nothing made without the host's conversion reaches the document: the
                    // rows written so far take back what the host handed in.
                    const size_t n = std::min<size_t>(rowBytes, static_cast<size_t>(std::min(r->inRowBytes, r->outRowBytes)));
                    for (int64_t row = 0; row <= py && r->inData; ++row)
                        std::memcpy(static_cast<uint8_t*>(r->outData) + row * r->outRowBytes,
                                    static_cast<const uint8_t*>(r->inData) + row * r->inRowBytes, n);
                    return e;
                }
                std::memcpy(lastRGB, rgb, 3);
                std::memcpy(lastColor, col, sizeof col);
                haveLast = true;
            }
            for (int k = 0; k < m.colors; ++k) s[k] = static_cast<uint8_t>(std::clamp<int>(lastColor[k], 0, 255));
            s[m.colors] = coverage;
            for (int k = 0; k < m.samples; ++k) *out++ = sampleOf<T>(s[k]);
        }
    }
    return noErr;
}

}  // namespace

namespace {
// The rows of a band of the picture, drawn for it: its first row (row band.top of the filter
// rectangle), null when they cannot be drawn (no memory).
using BandSource = std::function<const uint8_t*(const VRect& band)>;
OSErr writeBands(PinxoraControler& c, const VRect& rect, const uint8_t* picture, bool spent,
                 const BandSource* source = nullptr);

// A picture of the filter rectangle's size, in the space it would be drawn into and opaque
// everywhere, is already what drawing it over white gives: its rows are written as they are
// (no bitmap of the document's size filled and drawn into).
bool isOutputAsItIs(const tk::Image& picture, int64_t W, int64_t H, const tk::ColorSpace& space) {
    if (picture.isMask() || picture.width() != W || picture.height() != H ||
        picture.bytesPerRow() != static_cast<size_t>(W) * 4)
        return false;
    const tk::ColorSpace target = space.isNull() || !space.canBackRGBA() ? tk::ColorSpace() : space;
    if (!(picture.colorSpace() == target)) return false;
    const uint8_t* bytes = picture.bytes();
    return bytes && pxe::allOpaque(bytes, fdn::sizeOf(W, H).saturated());
}

}  // namespace

void PinxoraControler::releaseWorkImageIfOpaque() {
    // The write-back takes a coverage of 255 everywhere from an opaque work image, which is what
    // it would read there. One shown as the picture is the picture's pixels.
    const uint8_t* rgba = gMyData ? gMyData->workImageRGBA.get() : nullptr;
    if (!rgba || workImageLent(rgba)) return;
    work_.releaseIfNoCoverage(work_.holdsResult() || pxe::workImageOpaque(), false);
}

const uint8_t* PinxoraControler::workCoverage() const {
    // Memory the result was drawn over was an opaque read's: its coverage is 255 everywhere.
    return gMyData ? work_.coverage() : nullptr;
}

void PinxoraControler::colorizeForWriteBack() {
    // The layer's transparency is written from the work image beside the colours (writeSamples):
    // a picture that held it too would apply it twice, and would lose the colour of a faint
    // pixel to its premultiplied bytes.
    struct Opaque {
        bool& flag;
        explicit Opaque(bool& f) : flag(f) { flag = true; }
        ~Opaque() { flag = false; }
    } opaque(opaqueResult_);
    colorizeAlphaLayerPict();
}

OSErr PinxoraControler::doOneLayerFilter() {
    const tk::Image* picture = gMyData ? gMyData->currentPicture.get() : nullptr;
    if (!picture || picture->isNull()) return noErr;
    const VRect f = GetFilterRect(gFilterRecord);
    const int64_t W = int64_t(f.right) - f.left, H = int64_t(f.bottom) - f.top;
    if (W <= 0 || H <= 0 || W > INT32_MAX / 4 || H > INT32_MAX) return noErr;
    // The picture is made: the planes kept in memory (a copy of their files, 148 MB for 12
    // colours at 3508 x 3508) are not needed again in this run, and the host's in and out
    // areas come next. A later read takes the files.
    dropPlaneCache();
    // Still asked for: without it there is no write-back, as before. Given back at once, its
    // memory serves the host's in and out areas.
    uint8_t* buffer = newBuffer(fdn::sizeOf(W, H, 4).saturated());
    if (!buffer) return memFullErr;
    disposeBuffer(&buffer);
    // Nothing after the picture reads an opaque work image: its memory serves the host's copy
    // of the document as it was, taken as the bands are asked for.
    releaseWorkImageIfOpaque();
    if (isOutputAsItIs(*picture, W, H, documentColorSpace())) {
        // The result drawn over the work picture and shown by this picture alone is read by
        // nothing after its rows are written: each band's memory goes as the host copies the
        // document's rows as they were, so the two are never held whole together.
        const uint8_t* bytes = picture->bytes();
        const bool spent = work_.holdsResult() && work_.owns(bytes) && workImageLentOnce(bytes);
        return writeBands(*this, f, bytes, spent);
    }
    // The picture is drawn over white a band at a time just before the band goes back, so only
    // a band's bitmap is held (196 MB not held at 7016 x 7016), in memory of its own.
    const tk::ColorSpace space = documentColorSpace();
    uint8_t* bandPixels = nullptr;
    int64_t bandRows = 0;
    const BandSource drawn = [&](const VRect& band) -> const uint8_t* {
        const int64_t top = int64_t(band.top) - f.top, rows = int64_t(band.bottom) - band.top;
        if (rows > bandRows) {  // the first band is the tallest
            disposeBuffer(&bandPixels);
            bandPixels = newBuffer(fdn::sizeOf(W, rows, 4).saturated());
            if (!bandPixels) return nullptr;
            bandRows = rows;
        }
        tk::BitmapContext bitmap(bandPixels, static_cast<int>(W), static_cast<int>(rows), static_cast<size_t>(W) * 4, space);
        if (!bitmap.isValid()) return nullptr;
        bitmap.setBlendMode(tk::BlendMode::Normal);
        bitmap.setInterpolationQuality(tk::InterpolationQuality::High);
        bitmap.setFillColor(tk::Color::white());
        bitmap.fillRect(tk::Rect(0, 0, double(W), double(rows)));
        // The whole picture placed so that the band's rows fall on the bitmap (y up).
        bitmap.drawImage(tk::Rect(0, double(top + rows - H), double(W), double(H)), *picture);
        return bandPixels;
    };
    const OSErr err = writeBands(*this, f, nullptr, false, &drawn);
    disposeBuffer(&bandPixels);
    return err;
}

OSErr PinxoraControler::fillOutBuffer(const VRect& rect, const uint8_t* picture) {
    return writeBands(*this, rect, picture, false);
}

namespace {
// The write-back's bands, from the whole picture or from each band's rows as `source` draws
// them; with `spent`, the picture's memory of each band written goes back to the system (whole
// pages: nothing reads those rows again, they read as zero after).
OSErr writeBands(PinxoraControler& c, const VRect& rect, const uint8_t* picture, bool spent, const BandSource* source) {
    FilterRecord* r = gFilterRecord;
    const OutputModel m = outputModel(r);
    const VRect part = writtenPart(rect);
    if (part.right <= part.left) return noErr;  // the layer lies off the filter rectangle
    r->inputRate = 1 << 16;
    r->maskRate = 1 << 16;
    r->inLoPlane = r->outLoPlane = 0;
    r->inHiPlane = r->outHiPlane = static_cast<int16_t>(m.samples - 1);
    // The rows go back in bands of about 4 MB: the host's in and out areas are then a band's
    // rows, not two copies of the whole layer made for the plug-in to overwrite. A band is at
    // least 4 MB where the layer has that many, the size from which a host keeps memory given
    // back for the next request, so the areas can take pages already in memory.
    const int sampleBytes = r->depth == 32 ? 4 : r->depth == 16 ? 2 : 1;
    const int64_t rowBytes = std::max<int64_t>(1, (int64_t(part.right) - part.left) * m.samples * sampleBytes);
    const int64_t rows =
        std::clamp<int64_t>(((int64_t(4) << 20) + rowBytes - 1) / rowBytes, 1, int64_t(part.bottom) - part.top);
    c.rowsWrittenBack = 0;
    size_t given = 0;  // the picture's bytes given back so far (whole pages)
    for (int64_t top = part.top; top < part.bottom; top += rows) {
        c.rowsWrittenBack = top - part.top;  // a band is the host's once the next is asked for
        const VRect band{static_cast<int32_t>(top), part.left, static_cast<int32_t>(std::min<int64_t>(part.bottom, top + rows)),
                         part.right};
        SetInRect(r, band);
        SetOutRect(r, band);
        if (r->haveMask) SetMaskRect(r, band);
        const OSErr err = r->advanceState ? r->advanceState() : OSErr(errPlugInHostInsufficient);
        if (err != noErr) return err;
        if (!r->outData) return filterBadParameters;
        const uint8_t* rows = picture;
        int64_t rowsTop = 0;
        if (source) {
            rows = (*source)(band);
            if (!rows) return memFullErr;  // this band as the host handed it; the ones before kept
            rowsTop = int64_t(band.top) - rect.top;
        }
        const OSErr written = r->depth == 32 ? writeSamples<float>(c, rect, band, rows, rowsTop)
                              : r->depth == 16 ? writeSamples<uint16_t>(c, rect, band, rows, rowsTop)
                                               : writeSamples<uint8_t>(c, rect, band, rows, rowsTop);
        if (written != noErr) return written;  // this band as it was; the ones before kept
        if (spent) {
            const size_t end = fdn::sizeOf(int64_t(band.bottom) - rect.top, int64_t(rect.right) - rect.left, 4).saturated();
            pxe::dropPages(const_cast<uint8_t*>(picture) + given, end - given);
            // Pages are given back whole: the next band starts at the last page not given.
            const uintptr_t p0 = reinterpret_cast<uintptr_t>(picture);
            const uintptr_t done = (p0 + end) & ~(pxe::kHugePage - 1);
            if (done > p0 + given) given = done - p0;
        }
    }
    c.rowsWrittenBack = 0;
    return noErr;
}
}  // namespace

OSErr PinxoraControler::filter8(const VRect& rect, const VRect& band, const uint8_t* picture) {
    return writeSamples<uint8_t>(*this, rect, band, picture);
}
OSErr PinxoraControler::filter16(const VRect& rect, const VRect& band, const uint8_t* picture) {
    return writeSamples<uint16_t>(*this, rect, band, picture);
}
OSErr PinxoraControler::filter32(const VRect& rect, const VRect& band, const uint8_t* picture) {
    return writeSamples<float>(*this, rect, band, picture);
}

