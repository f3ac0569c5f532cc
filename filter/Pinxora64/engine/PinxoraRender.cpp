// The pictures of the filter: unreduced, result by rendering mode, masked views and the
// small renderings of a colourway. Pictures are premultiplied RGBA images of the working size.
#include "PinxoraControler.h"
#include "engine/KeptPlanes.h"
#include "engine/ResultAlong.h"
#include "engine/kernels/Bands.h"

#include <foundation/Sizes.h>
#include <toolkit/Graphics.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace pxe {
// A chunk of words ANDed at a time, which the compiler vectorises; a whole picture's chunks in
// bands on the workers (a 48 MB scan is 10 ms on one core).
bool allOpaque(const uint8_t* rgba, size_t pixels) {
    const size_t words = pixels / 2;
    constexpr uint64_t kAlpha = 0xFF000000FF000000ull;  // two pixels' alpha bytes
    constexpr size_t kChunk = 8192;
    std::atomic<bool> translucent{false};
    forBands(0, static_cast<long>((words + kChunk - 1) / kChunk), 64, [&](long c0, long c1) {
        for (size_t at = static_cast<size_t>(c0) * kChunk, stop = std::min(words, static_cast<size_t>(c1) * kChunk);
             at < stop && !translucent.load(std::memory_order_relaxed); at += kChunk) {
            uint64_t all = ~uint64_t(0);
            const size_t end = std::min(stop, at + kChunk);
            for (size_t i = at; i < end; ++i) {
                uint64_t two;
                std::memcpy(&two, rgba + 8 * i, sizeof two);
                all &= two;
            }
            if ((all & kAlpha) != kAlpha) translucent.store(true, std::memory_order_relaxed);
        }
    });
    if (translucent.load()) return false;
    return pixels % 2 == 0 || rgba[4 * (pixels - 1) + 3] == 255;
}

bool workImageOpaque() {
    const uint8_t* rgba = gMyData ? gMyData->workImageRGBA.get() : nullptr;
    if (!rgba || gMyData->workWidth <= 0 || gMyData->workHeight <= 0) return true;
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    return allOpaque(rgba, fdn::sizeOf(w, h).saturated());
}
}  // namespace pxe

namespace {

// The unreduced picture of a work image already in premultiplied form is the work image
// itself: 48 MB not copied at 3508 x 3508. Taken back before the work image goes.
tk::LentPixels& lentWorkImage() {
    static tk::LentPixels lent;
    return lent;
}

// A picture drawn in the memory of the image it becomes: no second copy of it is made, and
// the memory of the picture it replaces is reused.
struct Canvas {
    tk::ImageBuffer buffer;
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    Canvas(int32_t width, int32_t height) {
        if (width <= 0 || height <= 0) return;
        buffer = tk::ImageBuffer(width, height);
        // Drawn as one run of pixels: rows without padding.
        if (!buffer || buffer.bytesPerRow() != 4 * static_cast<size_t>(width)) return;
        pixels = buffer.bytes();
        w = width, h = height;
    }
    size_t count() const { return fdn::sizeOf(w, h).saturated(); }
    explicit operator bool() const { return pixels != nullptr; }
    tk::Image* image(const tk::ColorSpace& space) {
        pixels = nullptr;
        return new tk::Image(buffer.finish(space));
    }
};

// The tile of the masked views: a small grey check.
const uint8_t* maskTile() {
    static uint8_t tile[16 * 16 * 4];
    static bool made = false;
    if (!made) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint8_t v = ((x / 4 + y / 4) % 2) ? 200 : 235;
                uint8_t* p = tile + 4 * (y * 16 + x);
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        made = true;
    }
    return tile;
}

int visibleCount() { return std::clamp<int>(gMyData->state.colorCount, 0, kMaxColors); }

}  // namespace

namespace {
// What the current picture was made from, when a renderer made it. Asked for again with the
// same inputs while that picture is still current (the window re-renders on the way to the
// result and again on OK), the renderer keeps it: its pixels would come out the same.
struct PictureInputs {
    std::vector<uint8_t> bytes;
    template <class T>
    void add(const T& v) {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof v);
        std::memcpy(bytes.data() + at, &v, sizeof v);
    }
};
struct MadePicture {
    std::vector<uint8_t> inputs;
    uint64_t picture = 0;  // pictureGeneration() right after it was made
    bool valid = false;
};
MadePicture gMade;

PictureInputs commonInputs(int kind) {
    PictureInputs in;
    in.add(kind);
    in.add(gMyData);
    in.add(static_cast<int32_t>(gMyData->workWidth));
    in.add(static_cast<int32_t>(gMyData->workHeight));
    // The document colour space the picture is tagged with.
    in.add(gFilterRecord);
    if (gFilterRecord) {
        in.add(gFilterRecord->iCCprofileSize);
        in.add(gFilterRecord->iCCprofileData);
        in.add(gFilterRecord->imageMode);
    }
    return in;
}
bool stillCurrent(const PictureInputs& in) {
    return gMade.valid && gMyData->currentPicture.get() && gMade.picture == pxe::pictureGeneration() &&
           gMade.inputs == in.bytes;
}
void remember(PictureInputs&& in) {
    gMade.inputs = std::move(in.bytes);
    gMade.picture = pxe::pictureGeneration();
    gMade.valid = gMyData->currentPicture.get() != nullptr;
}
}  // namespace

tk::ColorSpace PinxoraControler::documentColorSpace() const {
    if (gFilterRecord && gFilterRecord->iCCprofileSize >= 1 && gFilterRecord->imageMode != plugInModeCMYKColor &&
        gFilterRecord->iCCprofileData && *gFilterRecord->iCCprofileData)
        return tk::ColorSpace::fromICCOrDeviceRGB(*gFilterRecord->iCCprofileData,
                                                  static_cast<size_t>(gFilterRecord->iCCprofileSize));
    return tk::ColorSpace::deviceRGB();
}

void PinxoraControler::makeImage() {
    if (!gMyData) return;
    const int32_t mode = gFilterRecord && gFilterRecord->documentInfo ? gFilterRecord->documentInfo->imageMode
                                                                      : (gFilterRecord ? gFilterRecord->imageMode : 3);
    if (mode == plugInModeMultichannel || mode == plugInModeDeepMultichannel || gMyData->state.sourceKind == 3) {
        makeAlphaLayerPict();
        return;
    }
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    const uint8_t* rgba = workImageAsRead() ? work_.asRead() : nullptr;
    if (!rgba || w <= 0 || h <= 0) {
        setCurrentPicture(nullptr);
        return;
    }
    PictureInputs in = commonInputs(0);
    in.add(rgba);
    in.add(work_.premultiplied());
    in.add(pxe::workImagesGeneration());
    if (stillCurrent(in)) return;
    // Straight colour drawn as if premultiplied would brighten every translucent pixel.
    const auto alpha = work_.premultiplied() ? tk::AlphaInfo::PremultipliedLast : tk::AlphaInfo::Last;
    setCurrentPicture(nullptr);  // its memory is reused for the new picture
    const size_t rowBytes = 4 * static_cast<size_t>(w);
    // An opaque pixel is its own premultiplied colour.
    if (work_.premultiplied() || pxe::workImageOpaque())
        setCurrentPicture(new tk::Image(lentWorkImage().lend(rgba, w, h, rowBytes, tk::ColorSpace::deviceRGB())));
    else
        setCurrentPicture(new tk::Image(tk::Image::fromRGBA(rgba, w, h, rowBytes, alpha, tk::ColorSpace::deviceRGB())));
    remember(std::move(in));
}

bool PinxoraControler::workImageLent(const uint8_t* pixels) { return lentWorkImage().lends(pixels); }
bool PinxoraControler::workImageLentOnce(const uint8_t* pixels) { return lentWorkImage().lentOnce(pixels); }

void PinxoraControler::takeBackLentPixels(const uint8_t* pixels) {
    if (lentWorkImage().lends(pixels)) lentWorkImage().takeBack();
}

namespace {
// Each visible colour whose plane `has` finds, with its colour and blend (the plane left null):
// what the composites draw through their planes. Which colour table and blend: see the callers.
template <class Has>
std::vector<std::pair<int, pxe::PlaneDraw>> colourDraws(bool renderedTable, bool allowMultiply, Has&& has) {
    PinxoraStateRecord& s = gMyData->state;
    const int v = std::clamp<int>(s.currentVariant, 0, kVariantCount - 1);
    // Planes the decomposition split are drawn by its own model, so a pixel two colours share
    // comes back as it was split; the planes of layers and channels are painted as the
    // document paints them.
    pxe::Blend blend = s.sourceKind == 2 || s.sourceKind == 4 ? pxe::Blend::Mix : pxe::Blend::Normal;
    std::vector<std::pair<int, pxe::PlaneDraw>> draws;
    for (int c = 0; c < visibleCount(); ++c) {
        const FoundColorEntry& f = s.foundColors[c];
        if (!f.visible) continue;
        if (!has(c)) continue;
        pxe::PlaneDraw d{nullptr, {0, 0, 0}, blend};
        if (renderedTable) {
            const RGBColor& e = s.renderedColors.at(v, c);
            d.rgb[0] = e.red / 65535.0f, d.rgb[1] = e.green / 65535.0f, d.rgb[2] = e.blue / 65535.0f;
        } else {
            const RGBColor& e = s.variantColors.at(v, c);
            d.rgb[0] = static_cast<float>(e.red / 256) / 255.0f;
            d.rgb[1] = static_cast<float>(e.green / 256) / 255.0f;
            d.rgb[2] = static_cast<float>(e.blue / 256) / 255.0f;
        }
        // Once a translucent ink multiplies, the inks after it multiply too.
        if (allowMultiply && s.sourceKind == 1 && f.opacity != 1.0f) blend = pxe::Blend::Multiply;
        d.blend = blend;
        draws.emplace_back(c, d);
    }
    return draws;
}

// Whether colour's plane file is there at the working size (so viewPlane gives it), without
// reading it.
bool planeOnDisk(int c) {
    pxe::PlaneFileStamp stamp;
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    return w > 0 && h > 0 && pxe::planeFileStamp(static_cast<int16_t>(c), stamp) &&
           stamp.size == static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
}

// What the result composite is made from, told without reading a plane: the planes by the
// kept planes' generation and their files' stamps, and every draw's colour and blend.
PictureInputs resultInputs(const std::vector<std::pair<int, pxe::PlaneDraw>>& draws) {
    PictureInputs in = commonInputs(2);
    in.add(pxe::keptPlanesGeneration());
    for (const auto& [c, d] : draws) {
        pxe::PlaneFileStamp stamp;
        pxe::planeFileStamp(static_cast<int16_t>(c), stamp);
        in.add(c);
        in.add(stamp.size);
        in.add(stamp.inode);
        in.add(stamp.mtime);
        in.add(d.rgb);
        in.add(d.blend);
    }
    return in;
}

// Every visible colour whose plane loads, through that plane; with `drawn`, each draw's colour
// index too.
std::vector<pxe::PlaneDraw> planeDraws(PinxoraControler& px, bool renderedTable, bool allowMultiply,
                                       std::vector<std::pair<int, pxe::PlaneDraw>>* drawn = nullptr) {
    std::vector<const uint8_t*> planes(kMaxColors, nullptr);
    const auto found = colourDraws(renderedTable, allowMultiply, [&](int c) {
        return (planes[c] = px.viewPlane(static_cast<int16_t>(c))) != nullptr;
    });
    std::vector<pxe::PlaneDraw> draws;
    draws.reserve(found.size());
    for (auto [c, d] : found) {
        d.plane = planes[c];
        draws.push_back(d);
    }
    if (drawn) *drawn = found;
    return draws;
}
}  // namespace

void PinxoraControler::makeAlphaLayerPict() {
    if (!gMyData) return;
    setCurrentPicture(nullptr);
    Canvas canvas(gMyData->workWidth, gMyData->workHeight);
    if (!canvas) return;
    PinxoraStateRecord& s = gMyData->state;
    pxe::Blend blend = pxe::Blend::Normal;
    std::vector<pxe::PlaneDraw> draws;
    for (int c = 0; c < visibleCount(); ++c) {
        const FoundColorEntry& f = s.foundColors[c];
        if (!f.visible) continue;
        const uint8_t* plane = viewPlane(static_cast<int16_t>(c));
        if (!plane) continue;
        if (s.sourceKind == 1 && f.opacity != 1.0f) blend = pxe::Blend::Multiply;
        draws.push_back({plane, {f.red / 256.0f, f.green / 256.0f, f.blue / 256.0f}, blend});
    }
    pxe::compositePlanes(canvas.pixels, canvas.count(), draws.data(), static_cast<int>(draws.size()), 0, false);
    setCurrentPicture(canvas.image(documentColorSpace()));
}

void PinxoraControler::colorizeAlphaLayerPict() {
    if (!gMyData) return;
    const int mode = gMyData->state.renderingMode;
    if (mode == 0) return colorizeFlat();
    if (mode == 1) return colorizeDither();
    // Asked first without reading a plane: planes written but not read yet stay on the disk.
    if (stillCurrent(resultInputs(colourDraws(false, true, planeOnDisk)))) return;
    std::vector<std::pair<int, pxe::PlaneDraw>> found;
    const auto draws = planeDraws(*this, false, true, &found);
    setCurrentPicture(nullptr);
    Canvas canvas(gMyData->workWidth, gMyData->workHeight);
    if (!canvas) return;
    pxe::compositePlanes(canvas.pixels, canvas.count(), draws.data(), static_cast<int>(draws.size()), 0, true);
    setCurrentPicture(canvas.image(documentColorSpace()));
    remember(resultInputs(found));
}

bool PinxoraEngine::beginResultAlong(int count, ResultAlong& result) {
    if (!gMyData || gMyData->state.renderingMode != 2) return false;
    // A visible colour beyond the planes made would be drawn through its older plane.
    for (const auto& cd : colourDraws(false, true, planeOnDisk))
        if (cd.first >= count) return false;
    result.draws = colourDraws(false, true, [count](int c) { return c < count; });
    // The picture replaced goes first, so that its memory is reused for the new one.
    PinxoraControler::setCurrentPicture(nullptr);
    // Each band's pixels are read before its result is written.
    if (uint8_t* over = px_.workPicture().holdResult()) {
        result.over = over;
        return true;
    }
    result.canvas = tk::ImageBuffer(gMyData->workWidth, gMyData->workHeight);
    if (!result.canvas || result.canvas.bytesPerRow() != 4 * static_cast<size_t>(gMyData->workWidth)) {
        result.canvas = tk::ImageBuffer();
        return false;
    }
    return true;
}

void PinxoraEngine::finishResultAlong(ResultAlong& result, bool planesWhole) {
    if (!result.canvas && !result.over) return;
    const auto found = colourDraws(false, true, planeOnDisk);
    bool same = planesWhole && found.size() == result.draws.size();
    for (size_t i = 0; same && i < found.size(); ++i) same = found[i].first == result.draws[i].first;
    if (!same) {
        // colorizeAlphaLayerPict draws what the files hold.
        result.canvas = tk::ImageBuffer();
        return;
    }
    if (result.over) {
        const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
        PinxoraControler::setCurrentPicture(
            new tk::Image(lentWorkImage().lend(result.over, w, h, 4 * static_cast<size_t>(w), px_.documentColorSpace())));
    } else {
        PinxoraControler::setCurrentPicture(new tk::Image(result.canvas.finish(px_.documentColorSpace())));
    }
    remember(resultInputs(found));
}

namespace {
enum class PixelKind { Flat, Dither };
}

static tk::Image* renderPixels(PinxoraControler& c, PixelKind kind, bool small, const tk::ColorSpace& space,
                               bool opaque = false) {
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    const uint8_t* rgba = c.workImageAsRead() ? c.workPicture().asRead() : nullptr;
    if (!rgba) return nullptr;
    Canvas out(w, h);
    if (!out) return nullptr;
    const PinxoraStateRecord& s = gMyData->state;
    const auto rc = pxe::makeRenderColors(s, s.renderedColors, s.currentVariant);
    if (kind == PixelKind::Flat) pxe::renderFlat(rc, rgba, w, h, out.pixels, small, opaque);
    else pxe::renderDither(rc, rgba, w, h, out.pixels, small, opaque);
    return out.image(space);
}

// The picture replaced goes first, so that its memory is reused for the new one.
void PinxoraControler::colorizeFlat() {
    if (!gMyData) return;
    setCurrentPicture(nullptr);
    tk::Image* pic = renderPixels(*this, PixelKind::Flat, false, documentColorSpace(), opaqueResult_);
    setCurrentPicture(pic);
}

void PinxoraControler::colorizeDither() {
    if (!gMyData) return;
    setCurrentPicture(nullptr);
    tk::Image* pic = renderPixels(*this, PixelKind::Dither, false, documentColorSpace(), opaqueResult_);
    setCurrentPicture(pic);
}

tk::Image* PinxoraControler::colorizeSmallFlat() {
    return gMyData ? renderPixels(*this, PixelKind::Flat, true, documentColorSpace()) : nullptr;
}

tk::Image* PinxoraControler::colorizeSmallDither() {
    return gMyData ? renderPixels(*this, PixelKind::Dither, true, documentColorSpace()) : nullptr;
}

tk::Image* PinxoraControler::colorizeSmallAlphaLayerPict() {
    if (!gMyData) return nullptr;
    const int mode = gMyData->state.renderingMode;
    if (mode == 0) return colorizeSmallFlat();
    if (mode == 1) return colorizeSmallDither();
    Canvas canvas(gMyData->workWidth, gMyData->workHeight);
    if (!canvas) return nullptr;
    const auto draws = planeDraws(*this, true, false);
    pxe::compositePlanes(canvas.pixels, canvas.count(), draws.data(), static_cast<int>(draws.size()), 255, false);
    return canvas.image(documentColorSpace());
}

static void masked(PinxoraControler* self, bool inverse) {
    if (!gMyData) return;
    PinxoraControler::setCurrentPicture(nullptr);
    Canvas canvas(gMyData->workWidth, gMyData->workHeight);
    if (!canvas) return;
    std::memset(canvas.pixels, 255, canvas.count() * 4);
    PinxoraStateRecord& s = gMyData->state;
    const int v = std::clamp<int>(s.currentVariant, 0, kVariantCount - 1);
    const int active = s.activeColor;
    for (int c = 0; c < visibleCount(); ++c) {
        const FoundColorEntry& f = s.foundColors[c];
        if (!f.visible) continue;
        const uint8_t* plane = self->viewPlane(static_cast<int16_t>(c));
        if (!plane) continue;
        const RGBColor& e = s.variantColors.at(v, c);
        const float rgb[3] = {e.red / 65535.0f, e.green / 65535.0f, e.blue / 65535.0f};
        const bool solid = (c == active) != inverse;
        if (solid) pxe::drawThroughPlane(canvas.pixels, canvas.count(), plane, rgb, 1.0f, pxe::Blend::Normal);
        else pxe::drawPatternThroughPlane(canvas.pixels, canvas.w, canvas.h, maskTile(), plane, rgb, 0.25f);
    }
    PinxoraControler::setCurrentPicture(canvas.image(self->documentColorSpace()));
}

void PinxoraControler::masquedAlphaLayerPict() { masked(this, false); }
void PinxoraControler::inverseMasquedAlphaLayerPict() { masked(this, true); }

// Colourway thumbnails made at the size they are shown: each picture is rendered a band of rows
// at a time and each band made smaller at once, so the colourways window holds its small copies
// and a band, not a working-size picture (49 MB on a 3508 × 3508 design), and the coverage
// planes are read from their files a band at a time, once for all the colourways.
std::vector<std::unique_ptr<tk::Image>> PinxoraControler::colorizeSmallAlphaLayerPictsAt(
    const std::vector<int>& colourways, int width, int height) {
    std::vector<std::unique_ptr<tk::Image>> made(colourways.size());
    if (!gMyData || colourways.empty()) return made;
    PinxoraStateRecord& s = gMyData->state;
    const int16_t kept = s.currentVariant;
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return made;
    if (width >= w && height >= h) {
        for (size_t i = 0; i < colourways.size(); ++i) {
            s.currentVariant = static_cast<int16_t>(std::clamp(colourways[i], 0, kVariantCount - 1));
            made[i].reset(colorizeSmallAlphaLayerPict());
        }
        s.currentVariant = kept;
        return made;
    }
    width = std::min<int>(width, w);
    height = std::min<int>(height, h);
    std::vector<tk::ImageBuffer> out;
    std::vector<pxe::AreaReducer> reduce;
    out.reserve(colourways.size());
    reduce.reserve(colourways.size());
    for (size_t i = 0; i < colourways.size(); ++i) {
        out.emplace_back(width, height);
        if (!out.back()) return made;
        reduce.emplace_back(w, h, width, height, out.back().bytes(), out.back().bytesPerRow());
    }
    // About a megabyte of RGBA rows a band.
    const int band = std::clamp(static_cast<int>((size_t(1) << 20) / (4 * static_cast<size_t>(w))), 1, static_cast<int>(h));
    const int mode = s.renderingMode;
    if (mode == 0 || mode == 1) {
        const uint8_t* rgba = workImageAsRead() ? work_.asRead() : nullptr;
        if (!rgba) return made;
        for (size_t i = 0; i < colourways.size(); ++i) {
            const int v = std::clamp(colourways[i], 0, kVariantCount - 1);
            const auto rc = pxe::makeRenderColors(s, s.renderedColors, v);
            pxe::renderBands(rc, rgba, w, h, mode == 1, true, band,
                             [&](int y0, int y1, const uint8_t* rows) { reduce[i].addRows(y0, y1, rows); });
        }
    } else {
        // The colours each colourway draws through which planes (the same planes for all).
        std::vector<std::vector<std::pair<int, pxe::PlaneDraw>>> draws(colourways.size());
        for (size_t i = 0; i < colourways.size(); ++i) {
            s.currentVariant = static_cast<int16_t>(std::clamp(colourways[i], 0, kVariantCount - 1));
            draws[i] = colourDraws(true, false, planeOnDisk);
        }
        s.currentVariant = kept;
        const size_t planeSize = static_cast<size_t>(w) * static_cast<size_t>(h);
        std::vector<pxe::PlaneRows> planes;
        std::vector<int> planeOf(kMaxColors, -1);
        for (const auto& [c, d] : draws[0]) {
            planeOf[c] = static_cast<int>(planes.size());
            planes.emplace_back(static_cast<int16_t>(c), planeSize);
        }
        // The colourways side by side on the workers, each in a canvas of its own a quarter of
        // a megabyte high.
        const int rowsAtOnce = std::max(1, band / 4);
        const size_t bandPixels = static_cast<size_t>(w) * rowsAtOnce;
        std::vector<uint8_t> canvases, scratch;
        try {
            canvases.resize(4 * bandPixels * colourways.size());
            scratch.resize(planes.size() * bandPixels);
        } catch (const std::bad_alloc&) {
            return made;
        }
        std::vector<const uint8_t*> rows(planes.size());
        for (int y0 = 0; y0 < h; y0 += rowsAtOnce) {
            const int y1 = std::min<int>(h, y0 + rowsAtOnce);
            const size_t from = static_cast<size_t>(y0) * w, n = static_cast<size_t>(y1 - y0) * w;
            // A plane that cannot be read draws nothing, as a missing plane does.
            for (size_t p = 0; p < planes.size(); ++p) rows[p] = planes[p].read(from, n, scratch.data() + p * bandPixels);
            pxe::forBands(0, static_cast<long>(colourways.size()), 1, [&](long i0, long i1) {
                std::vector<pxe::PlaneDraw> use;
                for (long i = i0; i < i1; ++i) {
                    for (auto [c, d] : draws[i]) {
                        const int p = planeOf[c];
                        if (p < 0 || !rows[p]) continue;
                        d.plane = rows[p];
                        use.push_back(d);
                    }
                    uint8_t* canvas = canvases.data() + 4 * bandPixels * static_cast<size_t>(i);
                    pxe::compositePlanesHere(canvas, n, use.data(), static_cast<int>(use.size()), 255, false);
                    reduce[i].addRows(y0, y1, canvas);
                    use.clear();
                }
            });
        }
    }
    for (size_t i = 0; i < colourways.size(); ++i) made[i] = std::make_unique<tk::Image>(out[i].finish(documentColorSpace()));
    return made;
}

