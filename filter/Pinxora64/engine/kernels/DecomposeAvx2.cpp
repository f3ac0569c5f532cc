// Eight pixels at once; built with -mavx2 (no FMA, so no fused operations) and only called
// when the processor has AVX2.
#if defined(__x86_64__)
#include <immintrin.h>
#define W 8
#define SIMD_NS avx2
#define SIMD_SQRT(v) ((vf)_mm256_sqrt_ps((__m256)(v)))
#include "engine/kernels/DecomposeSimd.inl"
namespace pxe {
void decomposeBandAvx2(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                       DecomposeMemos& memos) {
    avx2::rows(s, rgba, w, y0, y1, planes, memos);
}
}  // namespace pxe
#endif
