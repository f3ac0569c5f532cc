// The decomposition handing each finished band of rows to the caller, so that what is done
// with the planes' bytes (writing their files) happens while they are still in the cache.
#pragma once

#include "engine/kernels/EngineKernels.h"

#include <cstdint>
#include <functional>

namespace pxe {

using BandDone = std::function<void(int y0, int y1)>;

// decomposeRows (fast) or decomposeRowsScalar over rows [y0, y1) in bands of bandRows rows
// (0: one band), the bands on the workers; done(b0, b1) follows each band [b0, b1) on the
// worker that made it, bands in any order, so it must be safe to call from several threads at
// once. The planes are the same bytes as one scalar call's whatever the number of workers.
void decomposeRowsInBands(const DecomposeSetup& setup, const uint8_t* rgba, int w, int y0, int y1,
                          uint8_t* const* planes, bool fast, int bandRows, const BandDone& done);

// The same decomposition with each band made in memory the caller hands out for it, so that
// the whole planes need never be held: planesFor(b0, b1) gives the band's planes (row b0 at
// their offset 0, b1 - b0 rows each), made(b0, b1, planes) follows on the worker that made
// them. Both may be called from several threads at once. The bytes of every band are those of
// decomposeRowsInBands' rows b0 to b1.
using BandPlanesFor = std::function<uint8_t* const*(int b0, int b1)>;
using BandPlanesMade = std::function<void(int b0, int b1, uint8_t* const* planes)>;
void decomposeBandsInto(const DecomposeSetup& setup, const uint8_t* rgba, int w, int y0, int y1, bool fast,
                        int bandRows, const BandPlanesFor& planesFor, const BandPlanesMade& made);

// The SIMD paths (callers choose by the machine; tests and benchmarks call each), in bands as
// above. done may be null.
void decomposeRowsSse2(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                       int bandRows = 0, const BandDone* done = nullptr);
void decomposeRowsAvx2(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                       int bandRows = 0, const BandDone* done = nullptr);

// Results by pixel colour, shared by the bands of one decomposition: a design repeats its
// colours and a pixel's planes depend on its colour alone. An entry is one 64-bit word (the
// pixel's 24 colour bits | generation << 24 in the low half, then its first colour, partner and
// their two plane values), read and written whole, so bands racing for a slot leave one
// complete answer or the other. Generation 0 is empty.
struct DecomposeMemo {
    uint64_t* e = nullptr;
    int bits = 0;
    uint32_t generation = 0;
};
// The tables of one decomposition: the small one (2^16 slots, plenty for a flat design), kept
// for the process and begun for this decomposition, the large one (2^20, a noisy scan's million
// colours) mapped the first time a band asks for it and given back when the decomposition ends,
// null when its memory cannot be had. Two decompositions at once take different tables.
class DecomposeMemos {
public:
    DecomposeMemos();
    ~DecomposeMemos();
    DecomposeMemos(const DecomposeMemos&) = delete;
    DecomposeMemos& operator=(const DecomposeMemos&) = delete;
    DecomposeMemo& small();
    // The large table if it is begun for this decomposition; with begin, begun now if need be.
    DecomposeMemo* large(bool begin);
    // Counts look-ups of the small table, from any band: true when the last 65,536 of them, over
    // all the bands, missed more than 1 in 20. A band alone may be shorter than that, and the
    // table is shared, so its first misses are every band's; the first 65,536 only fill it.
    bool missesMany(uint32_t seen, uint32_t missed);
    struct Set;

private:
    Set* set_;
};
// One band of rows by each instruction set, each in its own translation unit built for it.
void decomposeBandSse2(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                       DecomposeMemos& memos);
void decomposeBandAvx2(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                       DecomposeMemos& memos);

}  // namespace pxe
