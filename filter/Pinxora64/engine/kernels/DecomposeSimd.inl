// The decomposition across W pixels at once. Included by one translation unit per instruction
// set; every lane performs exactly the scalar operations, in the same order and precision, so
// the planes are the same bytes as decomposeRowsScalar's.
//
// Pixels of a chunk are first given their first colour together, then grouped by it, so that
// everything that depends on the pair (first, candidate) is one broadcast value for the group.
#include "engine/kernels/EngineKernels.h"
#include "engine/kernels/DecomposeBands.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace pxe {
namespace SIMD_NS {

using vf = float __attribute__((vector_size(4 * W)));
using vi = int32_t __attribute__((vector_size(4 * W)));

static inline vf splat(float v) { return vf{} + v; }
static inline vi splati(int32_t v) { return vi{} + v; }
static inline vf vsqrt(vf v) { return SIMD_SQRT(v); }
static inline vf sel(vi m, vf a, vf b) { return m ? a : b; }
static inline vi seli(vi m, vi a, vi b) { return m ? a : b; }
static inline vf norm3(vf x, vf y, vf z) { return vsqrt(x * x + y * y + z * z); }

constexpr int kChunk = 2048;
constexpr int kBytes = 4 * W;
using vb8 = uint8_t __attribute__((vector_size(kBytes)));

struct Lanes {
    vf a, b;
    vi second;
    vf best;
};

static void partner(const DecomposeSetup& s, int f, vf px, vf py, vf pz, Lanes& L) {
    const auto& A = s.colors[f];
    const vf one = splat(1.0f), zero = splat(0.0f);
    for (int c = 0; c < s.count; ++c) {
        if (c == f) continue;
        const auto& B = s.colors[c];
        const auto& pr = s.pair(f, c);
        vf a, b;
        if (!pr.parallel) {
            const vf sc = (px * pr.n[0] + py * pr.n[1] + pz * pr.n[2]) / pr.nn;
            const vf qx = px - sc * pr.n[0], qy = py - sc * pr.n[1], qz = pz - sc * pr.n[2];
            const float* Au = A.u;
            const float* Bu = B.u;
            if (pr.detCase == 0) {
                a = (qx * Bu[1] - qy * Bu[0]) / pr.det;
                b = (qy * Au[0] - qx * Au[1]) / pr.det;
            } else if (pr.detCase == 1) {
                a = (qz * Bu[0] - qx * Bu[2]) / pr.det;
                b = (qx * Au[2] - qz * Au[0]) / pr.det;
            } else {
                a = (qz * Bu[1] - qy * Bu[2]) / pr.det;
                b = (qy * Au[2] - qz * Au[1]) / pr.det;
            }
            a = sel(a > one, one, a);
            b = sel(b > one, one, b);
            a = sel(a < zero, zero, a);
            b = sel(b < zero, zero, b);
        } else {
            const vf np = norm3(px, py, pz);
            const vf ta = np / A.lenU, tb = np / B.lenU;
            const vf ca = sel(ta > one, one, ta), cb = sel(tb > one, one, tb);
            if (B.substituted && !A.substituted) {
                a = ca;
                b = zero;
            } else if (A.substituted && !B.substituted) {
                a = zero;
                b = cb;
            } else {
                const vf qx = np * A.u[0] / A.lenU, qy = np * A.u[1] / A.lenU, qz = np * A.u[2] / A.lenU;
                const vi toA = pr.aLonger ? (norm3(qx, qy, qz) > B.lenU) : splati(0);
                a = sel(toA, ca, zero);
                b = sel(toA, zero, cb);
            }
        }
        const vf rx = px - (a * A.c[0] + b * B.c[0]);
        const vf ry = py - (a * A.c[1] + b * B.c[1]);
        const vf rz = pz - (a * A.c[2] + b * B.c[2]);
        const vf nr = norm3(rx, ry, rz);
        const vi m = nr < L.best;
        L.second = seli(m, splati(c), L.second);
        L.a = sel(m, a, L.a);
        L.b = sel(m, b, L.b);
        L.best = sel(m, nr, L.best);
    }
}

// Slots of a memo table (DecomposeBands.h), read and written whole with relaxed atomics: the
// bands of a decomposition share the table, and a slot holds one complete answer or another.
static inline uint32_t memoSlot(const DecomposeMemo& m, uint32_t rgb) { return (rgb * 2654435761u) >> (32 - m.bits); }
static inline uint64_t memoLoad(const DecomposeMemo& m, uint32_t slot) { return __atomic_load_n(m.e + slot, __ATOMIC_RELAXED); }
static inline void memoStore(DecomposeMemo& m, uint32_t slot, uint64_t v) { __atomic_store_n(m.e + slot, v, __ATOMIC_RELAXED); }

// One band of rows. It starts on the small table, or on the large one once another band has
// moved there, and moves there once more than 1 pixel in 20 misses (over all the bands).
static void rows(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                 DecomposeMemos& memos) {
    alignas(64) float P[3][kChunk + W];
    alignas(64) int32_t first[kChunk + W];
    alignas(64) float outA[kChunk], outB[kChunk];
    alignas(64) int32_t outSecond[kChunk];
    int order[kChunk];
    int start[kMaxColors + 1];
    int miss[kChunk];
    uint64_t keys[kChunk];
    uint32_t slots[kChunk];
    uint8_t rf[kChunk], rs[kChunk], ra[kChunk], rb[kChunk];
    const int nc = s.count;
    DecomposeMemo* memo = &memos.small();
    if (DecomposeMemo* big = memos.large(false)) memo = big;
    uint64_t gen = static_cast<uint64_t>(memo->generation) << 24;

    for (int y = y0; y < y1; ++y) {
        for (int x0 = 0; x0 < w; x0 += kChunk) {
            const int n = std::min(kChunk, w - x0);
            const size_t base = static_cast<size_t>(y) * w + x0;
            const uint8_t* src = rgba + 4 * base;
            // Keys and slots.
            const bool ahead = memo->bits >= 20;
            for (int i = 0; i < n; ++i) {
                uint32_t rgb;  // the pixel's three colour bytes, alpha masked off
                std::memcpy(&rgb, src + 4 * i, 4);
                rgb &= 0xffffffu;
                keys[i] = rgb | gen;
                slots[i] = memoSlot(*memo, rgb);
            }
            // A run of one colour takes the answer of its first pixel met before. Otherwise
            // no branch on the answer: a pixel met before has it set from the slot, one not
            // met (a slot of another colour, or empty) joins the misses and has it set below;
            // branching on each look-up would stall on a noisy scan's colours. On the large
            // table the slots' lines are asked for a little ahead.
            int m = 0;
            bool prevHit = false;
            for (int i = 0; i < n; ++i) {
                if (i > 0 && keys[i] == keys[i - 1] && prevHit) {
                    rf[i] = rf[i - 1], rs[i] = rs[i - 1], ra[i] = ra[i - 1], rb[i] = rb[i - 1];
                    continue;
                }
                if (ahead && i + 32 < n) __builtin_prefetch(&memo->e[slots[i + 32]], 1);
                const uint64_t e = memoLoad(*memo, slots[i]);
                rf[i] = static_cast<uint8_t>(e >> 32), rs[i] = static_cast<uint8_t>(e >> 40);
                ra[i] = static_cast<uint8_t>(e >> 48), rb[i] = static_cast<uint8_t>(e >> 56);
                miss[m] = i;
                P[0][m] = static_cast<float>(src[4 * i]) - 255.0f;
                P[1][m] = static_cast<float>(src[4 * i + 1]) - 255.0f;
                P[2][m] = static_cast<float>(src[4 * i + 2]) - 255.0f;
                prevHit = (e & 0xFFFFFFFFu) == keys[i];
                m += !prevHit;
            }
            for (int i = m; i < m + W; ++i) P[0][i] = P[1][i] = P[2][i] = 0.0f;

            // First colour of the pixels not met before: the nearest white ray.
            for (int i = 0; i < m; i += W) {
                vf px, py, pz;
                std::memcpy(&px, &P[0][i], sizeof px);
                std::memcpy(&py, &P[1][i], sizeof py);
                std::memcpy(&pz, &P[2][i], sizeof pz);
                vf best = splat(1000000.0f);
                vi f = splati(0);
                for (int c = 0; c < nc; ++c) {
                    const auto& C = s.colors[c];
                    vf d;
                    if (C.lenC == 0.0f) {
                        d = splat(100000.0f);
                    } else {
                        // prodVect(C, p): (C1 p2 - C2 p1, C2 p0 - C0 p2, C0 p1 - C1 p0)
                        const vf cx = C.c[1] * pz - C.c[2] * py;
                        const vf cy = C.c[2] * px - C.c[0] * pz;
                        const vf cz = C.c[0] * py - C.c[1] * px;
                        d = norm3(cx, cy, cz) / C.lenC;
                    }
                    const vi mk = d < best;
                    f = seli(mk, splati(c), f);
                    best = sel(mk, d, best);
                }
                std::memcpy(&first[i], &f, sizeof f);
            }

            // Group them by first colour (counting sort).
            std::fill(start, start + nc + 1, 0);
            for (int i = 0; i < m; ++i) ++start[first[i] + 1];
            for (int c = 0; c < nc; ++c) start[c + 1] += start[c];
            {
                int fillPos[kMaxColors];
                std::copy(start, start + nc, fillPos);
                for (int i = 0; i < m; ++i) order[fillPos[first[i]]++] = i;
            }

            for (int f = 0; f < nc; ++f) {
                for (int g = start[f]; g < start[f + 1]; g += W) {
                    const int lanes = std::min(W, start[f + 1] - g);
                    alignas(64) float gx[W], gy[W], gz[W];
                    for (int l = 0; l < W; ++l) {
                        const int idx = order[g + std::min(l, lanes - 1)];
                        gx[l] = P[0][idx];
                        gy[l] = P[1][idx];
                        gz[l] = P[2][idx];
                    }
                    vf px, py, pz;
                    std::memcpy(&px, gx, sizeof px);
                    std::memcpy(&py, gy, sizeof py);
                    std::memcpy(&pz, gz, sizeof pz);
                    Lanes L{splat(0.0f), splat(0.0f), splati(f), splat(1000000.0f)};
                    partner(s, f, px, py, pz, L);
                    alignas(64) float la[W], lb[W];
                    alignas(64) int32_t ls[W];
                    std::memcpy(la, &L.a, sizeof la);
                    std::memcpy(lb, &L.b, sizeof lb);
                    std::memcpy(ls, &L.second, sizeof ls);
                    for (int l = 0; l < lanes; ++l) {
                        const int idx = order[g + l];
                        outA[idx] = la[l];
                        outB[idx] = lb[l];
                        outSecond[idx] = ls[l];
                    }
                }
            }
            for (int j = 0; j < m; ++j) {
                const int i = miss[j];
                rf[i] = static_cast<uint8_t>(first[j]);
                rs[i] = static_cast<uint8_t>(outSecond[j]);
                ra[i] = static_cast<uint8_t>((1.0f - outA[j]) * 255.0f);
                rb[i] = static_cast<uint8_t>((1.0f - outB[j]) * 255.0f);
                memoStore(*memo, slots[i],
                          keys[i] | uint64_t{rf[i]} << 32 | uint64_t{rs[i]} << 40 | uint64_t{ra[i]} << 48 |
                              uint64_t{rb[i]} << 56);
            }
            if (memo->bits < 20) {
                DecomposeMemo* big = memos.large(false);
                if (!big && memos.missesMany(static_cast<uint32_t>(n), static_cast<uint32_t>(m))) big = memos.large(true);
                if (big) {
                    memo = big;
                    gen = static_cast<uint64_t>(memo->generation) << 24;
                }
            }

            // Each plane's bytes written once, 4 W at a time: its first colour's value, else
            // its partner's, else 255 (no cover).
            const int whole = n - n % kBytes;
            for (int c = 0; c < nc; ++c) {
                uint8_t* out = planes[c] + base;
                const vb8 cc = vb8{} + static_cast<uint8_t>(c), white = vb8{} + uint8_t{255};
                for (int i = 0; i < whole; i += kBytes) {
                    vb8 f, sd, a, b;
                    std::memcpy(&f, rf + i, sizeof f);
                    std::memcpy(&sd, rs + i, sizeof sd);
                    std::memcpy(&a, ra + i, sizeof a);
                    std::memcpy(&b, rb + i, sizeof b);
                    const vb8 v = f == cc ? a : (sd == cc ? b : white);
                    std::memcpy(out + i, &v, sizeof v);
                }
                for (int i = whole; i < n; ++i) out[i] = rf[i] == c ? ra[i] : rs[i] == c ? rb[i] : 255;
            }
        }
    }
}

}  // namespace SIMD_NS
}  // namespace pxe
