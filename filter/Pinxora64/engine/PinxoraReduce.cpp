// Histogram, reduction and decomposition as the controller runs them on the data block.
#include "engine/PinxoraEngine.h"
#include "engine/kernels/DecomposeBands.h"
#include "engine/KeptPlanes.h"
#include "engine/ResultAlong.h"

#include <foundation/Sizes.h>
#include <tbb/enumerable_thread_specific.h>

#include <pisupport/Support.h>
#include <toolkit/Foundation.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
pxe::ColorConvert converterOf(PinxoraControler* c) {
    return [c](int16_t s, int16_t r, int16_t col[4]) { return c->convertForPicture(s, r, col); };
}
}  // namespace

void PinxoraEngine::initColorMaps() {
    if (gMyData) pxe::initColorMaps(gMyData->state, histogram);
}

void PinxoraEngine::FillcolorMap(const uint8_t lab[3]) {
    if (!gMyData) return;
    const int16_t w[3] = {gMyData->state.referenceLab[0], gMyData->state.referenceLab[1], gMyData->state.referenceLab[2]};
    pxe::fillColorMap(histogram, w, lab);
}

void PinxoraEngine::finishLab() {
    if (gMyData) pxe::finishLab(gMyData->state, histogram, converterOf(&px_));
}

void PinxoraEngine::sortLabMap() {
    if (gMyData) pxe::sortLabMap(gMyData->state);
}

void PinxoraEngine::switchEntries(int16_t a, int16_t b) {
    if (gMyData && a >= 0 && b >= 0 && a < kBinCount && b < kBinCount) pxe::switchEntries(gMyData->state, a, b);
}

void PinxoraEngine::flattenXYZ() {
    if (gMyData) pxe::flattenXYZ(gMyData->state, converterOf(&px_));
}

int16_t PinxoraEngine::getLabFarColor(int16_t k) {
    return gMyData ? static_cast<int16_t>(pxe::getLabFarColor(gMyData->state, k)) : 0;
}

void PinxoraEngine::copyToTemp(int16_t k, int16_t bin) {
    if (gMyData && k >= 0 && k < kBinCount && bin >= 0 && bin < kBinCount) pxe::copyToTemp(gMyData->state, k, bin);
}

void PinxoraControler::setReferenceWhite() {
    if (!gMyData) return;
    int16_t c[4] = {255, 255, 255, 0};
    convertForPicture(0, 3, c);  // on an error the white stays as it was given (and is told)
    for (int k = 0; k < 3; ++k) gMyData->state.referenceLab[k] = c[k];
}

bool PinxoraControler::reduceColors(int n) {
    if (!gMyData) return false;
    PinxoraStateRecord& s = gMyData->state;
    // Taken back whole when the planes cannot be kept: the files hold the last reduction's.
    const auto before = std::make_unique<PinxoraStateRecord>(s);
    validateRecord(s);
    if (s.colorsEditedFlag) {
        s.colorCount = s.colorTableCount;
    } else {
        setReferenceWhite();
        engine_->flattenXYZ();
        pxe::chooseFoundColors(s, n);
    }
    setReferenceWhite();
    // Colourway 0 takes the found colours first (nothing in the decomposition reads them), so
    // the result composite can be made along the decomposition.
    s.displayMode = 1;
    s.currentVariant = 0;
    copyOriginalColors();
    const bool made = decomposeImageWithResult();
    if (!made) s = *before;
    colorizeAlphaLayerPict();
    return made;
}

bool PinxoraControler::decomposeImage() { return engine_->decompose(false); }
bool PinxoraControler::decomposeImageWithResult() { return engine_->decompose(true); }

bool PinxoraEngine::planesPut(const pxe::PlanesPut& put) {
    if (put.whole) {
        gMyData->planesOfThisWindow = 1;
        return true;
    }
    // Planes of two reductions were on the disk and are gone: OK has nothing of this design.
    if (put.lost) gMyData->planesOfThisWindow = 0;
    const common::URL folder = common::workFolder();
    const std::string where = "The work folder " + (folder ? *folder : std::string("(none)")) + " cannot take them: " + put.why;
    tk::logMessage("Pinxora: the colour planes could not be written. " + where);
    px_.showAlert({"The colour planes could not be written.",
               where + ".\nThe reduction was not taken; free some room there and press the button again.", {"OK"}});
    return false;
}

bool PinxoraEngine::decompose(bool withResult) {
    if (!gMyData) return false;
    PinxoraStateRecord& s = gMyData->state;
    const int count = std::clamp<int>(s.colorTableCount, 0, kMaxColors);
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    if (!px_.workImageAsRead()) return false;
    const uint8_t* rgba = px_.workPicture().asRead();
    if (count == 0 || w <= 0 || h <= 0 || !rgba) return true;
    const size_t plane = fdn::sizeOf(w, h).saturated();

    // The host is asked for every plane's memory first; the planes themselves are made in
    // the memory that keeps them (reused from the last decomposition) and written from there.
    std::vector<uint8_t*> reserved(count, nullptr);
    bool complete = true;
    for (int c = 0; c < count; ++c) {
        reserved[c] = px_.newBuffer(plane);
        if (!reserved[c]) complete = false;
    }
    for (auto& p : reserved) px_.disposeBuffer(&p);
    if (!complete) {
        px_.showAlert({"No Memory to go fast... ! ", "Slow processing will take place. Get a coffee !!", {"no\u00b5emory"}});
        // Without every plane in memory no pixel can be split; the earlier planes stay.
        return false;
    }
    const auto setup = pxe::makeDecomposeSetup(s.foundColors, count);
    if (withResult) return decomposeToFiles(setup, count);
    std::vector<uint8_t*> planes(count, nullptr);
    std::vector<uint8_t> scratch;  // a plane whose file has no folder is made and dropped
    for (int c = 0; c < count; ++c) {
        planes[c] = pxe::keptPlaneToFill(static_cast<int16_t>(c), plane);
        if (!planes[c]) {
            if (scratch.empty()) scratch.resize(plane);
            planes[c] = scratch.data();
        }
    }
    // Bands of about 256 KB a plane, on the workers: each band goes to the files (at its
    // offset) while it is still in the cache of the worker that made it, so the files are not
    // written from memory in a second pass over the planes, and there are bands enough for
    // every worker. Only the kernels' file writes run there; the files are opened and put in
    // place here.
    std::vector<std::unique_ptr<pxe::KeptPlaneWriter>> files(count);
    std::vector<pxe::BandFile*> bandFiles(count);
    for (int c = 0; c < count; ++c) {
        files[c] = std::make_unique<pxe::KeptPlaneWriter>(static_cast<int16_t>(c));
        bandFiles[c] = &files[c]->file();
    }
    const int band = std::max(1, (1 << 18) / w);
    pxe::decomposeRowsInBands(setup, rgba, w, 0, h, planes.data(), px_.useFastPaths, band, [&bandFiles, w](int y0, int y1) {
        for (pxe::BandFile* f : bandFiles) f->write(static_cast<size_t>(y0) * w, static_cast<size_t>(y1) * w);
    });
    return planesPut(pxe::putPlanesInPlace(files));
}

bool PinxoraEngine::decomposeToFiles(const pxe::DecomposeSetup& setup, int count) {
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    const uint8_t* rgba = px_.workPicture().asRead();
    const size_t plane = fdn::sizeOf(w, h).saturated();
    std::vector<std::unique_ptr<pxe::KeptPlaneWriter>> files(count);
    for (int c = 0; c < count; ++c) files[c] = std::make_unique<pxe::KeptPlaneWriter>(static_cast<int16_t>(c), plane);
    ResultAlong result;
    const bool along = beginResultAlong(count, result);
    uint8_t* const canvas = !along ? nullptr : result.over ? result.over : result.canvas.bytes();
    // Bands of at most 256 KB a plane and 2 MB of planes in all, each made in its worker's own
    // memory (kept for its next bands, so it stays in the cache), written to the files at their
    // offsets and drawn into the result while still there.
    const size_t row = static_cast<size_t>(w);
    const int band = static_cast<int>(std::max<size_t>(1, std::min((size_t{1} << 18) / row, (size_t{2} << 20) / (row * count))));
    struct Scratch {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        std::vector<uint8_t*> planes;
        std::vector<pxe::PlaneDraw> draws;
    };
    tbb::enumerable_thread_specific<Scratch> scratch;
    pxe::decomposeBandsInto(
        setup, rgba, w, 0, h, px_.useFastPaths, band,
        [&](int b0, int b1) -> uint8_t* const* {
            Scratch& sc = scratch.local();
            const size_t rows = static_cast<size_t>(b1 - b0) * static_cast<size_t>(w);
            if (sc.size < rows * count) {
                sc.bytes.reset(new uint8_t[rows * count]);  // every byte is written by the band
                sc.size = rows * count;
            }
            sc.planes.resize(count);
            for (int c = 0; c < count; ++c) sc.planes[c] = sc.bytes.get() + rows * c;
            return sc.planes.data();
        },
        [&](int b0, int b1, uint8_t* const* planes) {
            const size_t at = static_cast<size_t>(b0) * w, rows = static_cast<size_t>(b1 - b0) * w;
            for (int c = 0; c < count; ++c) files[c]->file().writeAt(planes[c], at, rows);
            if (!canvas) return;
            Scratch& sc = scratch.local();
            sc.draws.clear();
            for (const auto& [c, d] : result.draws) {
                sc.draws.push_back(d);
                sc.draws.back().plane = planes[c];
            }
            pxe::compositePlanesHere(canvas + 4 * at, rows, sc.draws.data(), static_cast<int>(sc.draws.size()), 0, true);
        });
    const pxe::PlanesPut put = pxe::putPlanesInPlace(files);
    if (along) finishResultAlong(result, put.whole);
    return planesPut(put);
}
