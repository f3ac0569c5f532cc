// Colourway thumbnails made at the size they are shown: the picture is rendered a band of rows
// at a time and each band made smaller at once, so a window of sixteen of them holds sixteen
// small copies and one band, not a working-size picture (49 MB on a 3508 × 3508 design).
#include "PinxoraControler.h"

#include "engine/kernels/EngineKernels.h"

#include <toolkit/Graphics.h>

#include <algorithm>
#include <vector>

tk::Image* PinxoraControler::colorizeSmallAlphaLayerPictAt(int width, int height) {
    if (!gMyData) return nullptr;
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return nullptr;
    if (width >= w && height >= h) return colorizeSmallAlphaLayerPict();
    width = std::min<int>(width, w);
    height = std::min<int>(height, h);
    tk::ImageBuffer out(width, height);
    if (!out) return nullptr;
    pxe::AreaReducer reduce(w, h, width, height, out.bytes(), out.bytesPerRow());
    // About a megabyte of rows a band.
    const int band = std::clamp(static_cast<int>((size_t(1) << 20) / (4 * static_cast<size_t>(w))), 1, h);
    const PinxoraStateRecord& s = gMyData->state;
    const int mode = s.renderingMode;
    const auto take = [&](int y0, int y1, const uint8_t* rows) { reduce.addRows(y0, y1, rows); };
    if (mode == 0 || mode == 1) {
        const uint8_t* rgba = workImageAsRead() ? gMyData->workImageRGBA.get() : nullptr;
        if (!rgba) return nullptr;
        const auto rc = pxe::makeRenderColors(s, s.renderedColors, s.currentVariant);
        pxe::renderBands(rc, rgba, w, h, mode == 1, true, band, take);
    } else {
        const auto draws = planeDraws(true, false);
        std::vector<pxe::PlaneDraw> rows(draws);
        std::vector<uint8_t> canvas;
        try {
            canvas.resize(4 * static_cast<size_t>(w) * band);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        for (int y0 = 0; y0 < h; y0 += band) {
            const int y1 = std::min<int>(h, y0 + band);
            for (size_t i = 0; i < draws.size(); ++i) rows[i].plane = draws[i].plane + static_cast<size_t>(y0) * w;
            pxe::compositePlanes(canvas.data(), static_cast<size_t>(y1 - y0) * w, rows.data(),
                                 static_cast<int>(rows.size()), 255, false);
            take(y0, y1, canvas.data());
        }
    }
    return new tk::Image(out.finish(documentColorSpace()));
}
