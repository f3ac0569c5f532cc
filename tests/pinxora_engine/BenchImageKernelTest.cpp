// The fast decomposition gives the scalar path's bytes on strips of the benchmark designs,
// with found colours taken from those designs by the engine's own reduction.
#include "../../bench/engine/BenchImages.h"
#include "engine/kernels/EngineKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(EngineBenchImages, FastDecompositionMatchesScalarOnEveryDesign) {
    const int w = benchimages::kSide, h = 6;
    for (int kind : {benchimages::Flat, benchimages::Photo, benchimages::Noisy}) {
        std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
        auto s = std::make_unique<PinxoraStateRecord>();
        std::memset(s.get(), 0, sizeof *s);
        s->referenceLab[0] = 255, s->referenceLab[1] = 128, s->referenceLab[2] = 128;
        pxe::HistogramAccumulator acc;
        pxe::initColorMaps(*s, acc);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &rgba[4 * (static_cast<size_t>(y) * w + x)];
                benchimages::pixel(kind, x, 1000 + 300 * y, p);  // rows across the shapes
                // RGB bytes stand for Lab here: the histogram only has to give varied colours.
                const int16_t white[3] = {255, 128, 128};
                pxe::fillColorMap(acc, white, p);
            }
        pxe::finishLab(*s, acc, [](int16_t, int16_t, int16_t*) -> int16_t { return 0; });
        pxe::flattenXYZ(*s, [](int16_t, int16_t, int16_t*) -> int16_t { return 0; });
        for (int n : {6, 12, 24, 40}) {
            pxe::chooseFoundColors(*s, n);
            const auto setup = pxe::makeDecomposeSetup(s->foundColors, n);
            std::vector<std::vector<uint8_t>> fast(n, std::vector<uint8_t>(static_cast<size_t>(w) * h)), slow = fast;
            std::vector<uint8_t*> pf, ps;
            for (int c = 0; c < n; ++c) pf.push_back(fast[c].data()), ps.push_back(slow[c].data());
            pxe::decomposeRows(setup, rgba.data(), w, 0, h, pf.data());
            pxe::decomposeRowsScalar(setup, rgba.data(), w, 0, h, ps.data());
            ASSERT_EQ(fast, slow) << benchimages::kindName(kind) << " N = " << n << " via " << pxe::decomposePath();
        }
    }
}

}  // namespace
