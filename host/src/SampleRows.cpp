// Rows of 8-bit planes to interleaved samples and back. These loops move most of a run's bytes
// (reading a file, the filter's areas and their write-back, saving): each is also built for
// AVX2, where the compiler turns it into byte shuffles four to six times as fast as the
// baseline's byte moves, and that build runs where the processor has AVX2. (Chosen by a test
// at each row, not by the loader: a resolver the loader runs comes before the sanitizers'
// start, which ThreadSanitizer's builds do not survive.)
#include "HostInternal.h"
#include <foundation/Cpu.h>

namespace host {
namespace {

#if defined(__x86_64__)
#define HOST_AVX2 [[gnu::target("avx2")]]
#else
#define HOST_AVX2
#endif

template <int N>
[[gnu::always_inline]] inline void interleave(uint8_t* __restrict out, const uint8_t* const* src, size_t n) {
    for (size_t x = 0; x < n; ++x)
        for (int p = 0; p < N; ++p) out[x * N + p] = src[p][x];
}

template <int N>
[[gnu::always_inline]] inline void deinterleave(uint8_t* const* dst, const uint8_t* __restrict in, size_t n) {
    uint8_t* __restrict d[N];
    for (int p = 0; p < N; ++p) d[p] = dst[p];
    for (size_t x = 0; x < n; ++x)
        for (int p = 0; p < N; ++p) d[p][x] = in[x * N + p];
}

template <int N>
[[gnu::always_inline]] inline bool samePlane(const uint8_t* plane, const uint8_t* interleaved, size_t n) {
    uint8_t diff = 0;
    for (size_t x = 0; x < n; ++x) diff |= static_cast<uint8_t>(plane[x] ^ interleaved[x * N]);
    return diff == 0;
}

template <int N>
[[gnu::always_inline]] inline void interleaveDifference(uint8_t* __restrict out, const uint8_t* const* src, size_t n) {
    if (n == 0) return;
    for (int p = 0; p < N; ++p) out[p] = src[p][0];
    for (size_t x = 1; x < n; ++x)
        for (int p = 0; p < N; ++p) out[x * N + p] = static_cast<uint8_t>(src[p][x] - src[p][x - 1]);
}

template <int N>
HOST_AVX2 void interleaveAvx2(uint8_t* __restrict out, const uint8_t* const* src, size_t n) {
    interleave<N>(out, src, n);
}
template <int N>
HOST_AVX2 void deinterleaveAvx2(uint8_t* const* dst, const uint8_t* __restrict in, size_t n) {
    deinterleave<N>(dst, in, n);
}
template <int N>
HOST_AVX2 bool samePlaneAvx2(const uint8_t* plane, const uint8_t* interleaved, size_t n) {
    return samePlane<N>(plane, interleaved, n);
}
template <int N>
HOST_AVX2 void interleaveDifferenceAvx2(uint8_t* __restrict out, const uint8_t* const* src, size_t n) {
    interleaveDifference<N>(out, src, n);
}

}  // namespace

template <int N>
void interleaveRow(uint8_t* __restrict out, const uint8_t* const* src, size_t n) {
    if (fdn::hasAvx2()) interleaveAvx2<N>(out, src, n);
    else interleave<N>(out, src, n);
}

template <int N>
void deinterleaveRow(uint8_t* const* dst, const uint8_t* __restrict in, size_t n) {
    if (fdn::hasAvx2()) deinterleaveAvx2<N>(dst, in, n);
    else deinterleave<N>(dst, in, n);
}

template <int N>
bool samePlaneSamples(const uint8_t* plane, const uint8_t* interleaved, size_t n) {
    return fdn::hasAvx2() ? samePlaneAvx2<N>(plane, interleaved, n) : samePlane<N>(plane, interleaved, n);
}

template <int N>
void interleaveDifferenceRow(uint8_t* __restrict out, const uint8_t* const* src, size_t n) {
    if (fdn::hasAvx2()) interleaveDifferenceAvx2<N>(out, src, n);
    else interleaveDifference<N>(out, src, n);
}

template void interleaveRow<2>(uint8_t* __restrict, const uint8_t* const*, size_t);
template void interleaveRow<3>(uint8_t* __restrict, const uint8_t* const*, size_t);
template void interleaveRow<4>(uint8_t* __restrict, const uint8_t* const*, size_t);
template void deinterleaveRow<2>(uint8_t* const*, const uint8_t* __restrict, size_t);
template void deinterleaveRow<3>(uint8_t* const*, const uint8_t* __restrict, size_t);
template void deinterleaveRow<4>(uint8_t* const*, const uint8_t* __restrict, size_t);
template bool samePlaneSamples<2>(const uint8_t*, const uint8_t*, size_t);
template bool samePlaneSamples<3>(const uint8_t*, const uint8_t*, size_t);
template bool samePlaneSamples<4>(const uint8_t*, const uint8_t*, size_t);
template void interleaveDifferenceRow<3>(uint8_t* __restrict, const uint8_t* const*, size_t);
template void interleaveDifferenceRow<4>(uint8_t* __restrict, const uint8_t* const*, size_t);

}  // namespace host
