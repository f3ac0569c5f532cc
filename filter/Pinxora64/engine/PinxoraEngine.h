// The engine's own state and steps behind the controller: the histogram being built, the
// record's histogram and reduction operations, the decomposition and the result composite made
// along it. The controller holds one (`engine()`); only the engine's sources, and the tests and
// benchmarks that drive these steps, include this header.
#pragma once

#include "PinxoraControler.h"
#include "engine/kernels/EngineKernels.h"

#include <cstdint>

namespace pxe { struct PlanesPut; }

class PinxoraEngine {
public:
    explicit PinxoraEngine(PinxoraControler& owner) : px_(owner) {}
    PinxoraEngine(const PinxoraEngine&) = delete;
    PinxoraEngine& operator=(const PinxoraEngine&) = delete;

    // ---- Histogram and reduction, on the data block's record ----
    void initColorMaps();
    void FillcolorMap(const uint8_t lab[3]);
    void finishLab();
    void sortLabMap();
    void switchEntries(int16_t a, int16_t b);
    void flattenXYZ();
    int16_t getLabFarColor(int16_t k);
    void copyToTemp(int16_t k, int16_t bin);
    // The acquisition's sums, kept until finishLab.
    pxe::HistogramAccumulator histogram;

    // ---- Decomposition ----
    // decomposeImage (withResult false) and decomposeImageWithResult.
    bool decompose(bool withResult);

    // ---- The result composite made along a decomposition (engine/ResultAlong.h) ----
    struct ResultAlong;
    // False when the result is not made this way (another rendering mode, or a visible colour
    // beyond the planes made, whose older plane the composite would draw).
    bool beginResultAlong(int count, ResultAlong& result);
    // The picture made current when every plane's file was put in place, else dropped.
    void finishResultAlong(ResultAlong& result, bool planesWhole);

private:
    bool decomposeToFiles(const pxe::DecomposeSetup& setup, int count);
    // Whether the planes' files were all put in place; when not, the designer is told why.
    bool planesPut(const pxe::PlanesPut& put);

    PinxoraControler& px_;
};
