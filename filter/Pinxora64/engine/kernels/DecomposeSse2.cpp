// Four pixels at once with the x86-64 baseline instruction set.
#if defined(__x86_64__)
#include <immintrin.h>
#define W 4
#define SIMD_NS sse2
#define SIMD_SQRT(v) ((vf)_mm_sqrt_ps((__m128)(v)))
#include "engine/kernels/DecomposeSimd.inl"
namespace pxe {
void decomposeBandSse2(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                       DecomposeMemos& memos) {
    sse2::rows(s, rgba, w, y0, y1, planes, memos);
}
}  // namespace pxe
#endif
