// The pictures of the filter: unreduced, result by rendering mode, masked views and the
// small renderings of a colourway. Pictures are premultiplied RGBA images of the working size.
#include "PinxoraControler.h"

#include <toolkit/Graphics.h>

#include <algorithm>
#include <cstring>

namespace {

struct Canvas {
    PinxoraControler* owner;
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    Canvas(PinxoraControler* o, int32_t width, int32_t height) : owner(o) {
        if (width <= 0 || height <= 0) return;
        pixels = o->newBuffer(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        if (pixels) w = width, h = height;
    }
    ~Canvas() { owner->disposeBuffer(&pixels); }
    size_t count() const { return static_cast<size_t>(w) * static_cast<size_t>(h); }
    explicit operator bool() const { return pixels != nullptr; }
    tk::Image* image(const tk::ColorSpace& space) const {
        return new tk::Image(tk::Image::fromRGBA(pixels, w, h, 4 * static_cast<size_t>(w), tk::AlphaInfo::PremultipliedLast, space));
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
    const uint8_t* rgba = gMyData->workImageRGBA.get();
    if (!rgba || w <= 0 || h <= 0) {
        setCurrentPicture(nullptr);
        return;
    }
    // Straight colour drawn as if premultiplied would brighten every translucent pixel.
    const auto alpha = workPremultiplied_ ? tk::AlphaInfo::PremultipliedLast : tk::AlphaInfo::Last;
    setCurrentPicture(new tk::Image(
        tk::Image::fromRGBA(rgba, w, h, 4 * static_cast<size_t>(w), alpha, tk::ColorSpace::deviceRGB())));
}

// Every visible colour whose plane loads, drawn through its plane. Which colour table and
// blend: see the callers.
void PinxoraControler::drawPlanes(uint8_t* canvas, bool renderedTable, bool allowMultiply) {
    PinxoraStateRecord& s = gMyData->state;
    const int v = std::clamp<int>(s.currentVariant, 0, kVariantCount - 1);
    const size_t n = static_cast<size_t>(gMyData->workWidth) * static_cast<size_t>(gMyData->workHeight);
    pxe::Blend blend = pxe::Blend::Normal;
    for (int c = 0; c < visibleCount(); ++c) {
        const FoundColorEntry& f = s.foundColors[c];
        if (!f.visible) continue;
        const uint8_t* plane = viewPlane(static_cast<int16_t>(c));
        if (!plane) continue;
        float rgb[3];
        if (renderedTable) {
            const RGBColor& e = s.renderedColors.at(v, c);
            rgb[0] = e.red / 65535.0f, rgb[1] = e.green / 65535.0f, rgb[2] = e.blue / 65535.0f;
        } else {
            const RGBColor& e = s.variantColors.at(v, c);
            rgb[0] = static_cast<float>(e.red / 256) / 255.0f;
            rgb[1] = static_cast<float>(e.green / 256) / 255.0f;
            rgb[2] = static_cast<float>(e.blue / 256) / 255.0f;
        }
        if (allowMultiply && s.sourceKind == 1 && f.opacity != 1.0f) blend = pxe::Blend::Multiply;
        pxe::drawThroughPlane(canvas, n, plane, rgb, 1.0f, blend);
    }
}

void PinxoraControler::makeAlphaLayerPict() {
    if (!gMyData) return;
    setCurrentPicture(nullptr);
    Canvas canvas(this, gMyData->workWidth, gMyData->workHeight);
    if (!canvas) return;
    std::memset(canvas.pixels, 0, canvas.count() * 4);
    PinxoraStateRecord& s = gMyData->state;
    const size_t n = canvas.count();
    pxe::Blend blend = pxe::Blend::Normal;
    for (int c = 0; c < visibleCount(); ++c) {
        const FoundColorEntry& f = s.foundColors[c];
        if (!f.visible) continue;
        const uint8_t* plane = viewPlane(static_cast<int16_t>(c));
        if (!plane) continue;
        const float rgb[3] = {f.red / 256.0f, f.green / 256.0f, f.blue / 256.0f};
        if (s.sourceKind == 1 && f.opacity != 1.0f) blend = pxe::Blend::Multiply;
        pxe::drawThroughPlane(canvas.pixels, n, plane, rgb, 1.0f, blend);
    }
    setCurrentPicture(canvas.image(documentColorSpace()));
}

void PinxoraControler::colorizeAlphaLayerPict() {
    if (!gMyData) return;
    const int mode = gMyData->state.renderingMode;
    if (mode == 0) return colorizeFlat();
    if (mode == 1) return colorizeDither();
    setCurrentPicture(nullptr);
    Canvas canvas(this, gMyData->workWidth, gMyData->workHeight);
    if (!canvas) return;
    std::memset(canvas.pixels, 0, canvas.count() * 4);
    drawPlanes(canvas.pixels, false, true);
    pxe::flattenOverWhite(canvas.pixels, canvas.count());
    setCurrentPicture(canvas.image(documentColorSpace()));
}

namespace {
enum class PixelKind { Flat, Dither };
}

static tk::Image* renderPixels(PinxoraControler* self, PixelKind kind, bool small, const tk::ColorSpace& space) {
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    const uint8_t* rgba = gMyData->workImageRGBA.get();
    if (!rgba) return nullptr;
    Canvas out(self, w, h);
    if (!out) return nullptr;
    const PinxoraStateRecord& s = gMyData->state;
    const auto rc = pxe::makeRenderColors(s, s.renderedColors, s.currentVariant);
    if (kind == PixelKind::Flat) pxe::renderFlat(rc, rgba, w, h, out.pixels, small);
    else pxe::renderDither(rc, rgba, w, h, out.pixels, small);
    return out.image(space);
}

void PinxoraControler::colorizeFlat() {
    if (!gMyData) return;
    tk::Image* pic = renderPixels(this, PixelKind::Flat, false, documentColorSpace());
    setCurrentPicture(pic);
}

void PinxoraControler::colorizeDither() {
    if (!gMyData) return;
    tk::Image* pic = renderPixels(this, PixelKind::Dither, false, documentColorSpace());
    setCurrentPicture(pic);
}

tk::Image* PinxoraControler::colorizeSmallFlat() {
    return gMyData ? renderPixels(this, PixelKind::Flat, true, documentColorSpace()) : nullptr;
}

tk::Image* PinxoraControler::colorizeSmallDither() {
    return gMyData ? renderPixels(this, PixelKind::Dither, true, documentColorSpace()) : nullptr;
}

tk::Image* PinxoraControler::colorizeSmallAlphaLayerPict() {
    if (!gMyData) return nullptr;
    const int mode = gMyData->state.renderingMode;
    if (mode == 0) return colorizeSmallFlat();
    if (mode == 1) return colorizeSmallDither();
    Canvas canvas(this, gMyData->workWidth, gMyData->workHeight);
    if (!canvas) return nullptr;
    std::memset(canvas.pixels, 255, canvas.count() * 4);
    drawPlanes(canvas.pixels, true, false);
    return canvas.image(documentColorSpace());
}

static void masked(PinxoraControler* self, bool inverse) {
    if (!gMyData) return;
    PinxoraControler::setCurrentPicture(nullptr);
    Canvas canvas(self, gMyData->workWidth, gMyData->workHeight);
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
