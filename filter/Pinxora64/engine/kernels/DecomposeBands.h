// The decomposition handing each finished band of rows to the caller, so that what is done
// with the planes' bytes (writing their files) happens while they are still in the cache.
#pragma once

#include "engine/kernels/EngineKernels.h"

#include <functional>

namespace pxe {

using BandDone = std::function<void(int y0, int y1)>;

// decomposeRows (fast) or decomposeRowsScalar over rows [y0, y1) in bands of bandRows rows;
// done(b0, b1) follows each band [b0, b1). The planes are the same bytes as one call's.
void decomposeRowsInBands(const DecomposeSetup& setup, const uint8_t* rgba, int w, int y0, int y1,
                          uint8_t* const* planes, bool fast, int bandRows, const BandDone& done);

// The SIMD paths, each in its own translation unit built for its instruction set (callers
// choose by the machine; tests and benchmarks call each). done may be null.
void decomposeRowsSse2(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                       int bandRows = 0, const BandDone* done = nullptr);
void decomposeRowsAvx2(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                       int bandRows = 0, const BandDone* done = nullptr);

}  // namespace pxe
