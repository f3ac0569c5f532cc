// Two-colour decomposition: every pixel as white paper under at most two found colours.
#include "engine/kernels/EngineKernels.h"
#include "engine/kernels/DecomposeBands.h"
#include "engine/kernels/Bands.h"
#include "engine/kernels/BigMemory.h"

#include <foundation/Cpu.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace pxe {

// Turns each pixel into its difference from white, picks the found colour whose line through white
// passes closest, then tries the other colours as partner and keeps the pair that leaves the
// smallest remainder. Geometry that depends on the colours alone is worked out once, in a setup
// the bands only read. Rows are cut into bands for the workers and go through scalar code or a
// SIMD kernel picked from the processor. The bands of one decomposition share a set of result
// tables, taken from a pool at its start and put back at its end, so the set has to outlive them.
DecomposeSetup makeDecomposeSetup(const FoundColorEntry* colors, int count) {
    DecomposeSetup s;
    s.count = count < 0 ? 0 : count;
    s.colors.resize(s.count);
    for (int i = 0; i < s.count; ++i) {
        auto& c = s.colors[i];
        c.c[0] = static_cast<float>(static_cast<int>(colors[i].red) - 255);
        c.c[1] = static_cast<float>(static_cast<int>(colors[i].green) - 255);
        c.c[2] = static_cast<float>(static_cast<int>(colors[i].blue) - 255);
        c.lenC = norme(c.c);
        // A colour this close to white has too short a vector to give a steady direction. (250,
        // 250, 250) gives (-5, -5, -5), length about 8.7, and is replaced by the white diagonal;
        // (249, 249, 249), length about 10.4, keeps its own vector.
        c.substituted = c.lenC < 10.0f;
        for (int k = 0; k < 3; ++k) c.u[k] = c.substituted ? 255.0f : c.c[k];
        c.lenU = c.substituted ? norme(c.u) : c.lenC;
    }
    // Holds ordered pairs, since aLonger and the sign of det change when the two swap. The
    // diagonal is filled too, but secondComponent skips it.
    s.pairs.resize(static_cast<size_t>(s.count) * s.count);
    for (int f = 0; f < s.count; ++f) {
        for (int c = 0; c < s.count; ++c) {
            auto& p = s.pairs[static_cast<size_t>(f) * s.count + c];
            const float* A = s.colors[f].u;
            const float* B = s.colors[c].u;
            prodVect(A, B, p.n);
            p.nn = prodScal(p.n, p.n);
            p.parallel = !(norme(p.n) != 0.0f);
            const float dxy = A[0] * B[1] - A[1] * B[0];
            const float dzx = A[2] * B[0] - A[0] * B[2];
            const float dzy = A[2] * B[1] - A[1] * B[2];
            // The determinants are the components of the cross product up to sign, so a pair that
            // is not parallel has at least one that is not zero. Cyan (-255, 0, 0) with yellow (0,
            // 0, -255) has dxy = 0 and dzx = -65025, so it is solved on z and x.
            if (dxy != 0.0f) p.detCase = 0, p.det = dxy;
            else if (dzx != 0.0f) p.detCase = 1, p.det = dzx;
            else p.detCase = 2, p.det = dzy;
            p.aLonger = s.colors[f].lenU > s.colors[c].lenU;
        }
    }
    return s;
}

// Distance from p to the whole line through white along the true colour vector, as |c x p| / |c|.
static inline float rayDistance(const DecomposeSetup::Color& c, const float p[3]) {
    // Pure white has no direction. This value loses to any real distance but stays below the
    // starting best in getTwoComponents, so white can still be chosen when nothing else is there.
    if (c.lenC == 0.0f) return 100000.0f;
    float x[3];
    prodVect(c.c, p, x);
    return norme(x) / c.lenC;
}

static inline float clampCoverage(float v) {
    if (v > 1.0f) v = 1.0f;
    if (v < 0.0f) v = 0.0f;
    return v;
}

// Partner and coverages for a given first colour. The residual is the pixel minus what the
// assignment really lays down (true colour vectors), so a white substitute never wins a pixel
// that its direction cannot explain.
static void secondComponent(const DecomposeSetup& s, const float p[3], TwoComponents& r) {
    const int f = r.first;
    const auto& A = s.colors[f];
    float best = 1000000.0f;
    for (int c = 0; c < s.count; ++c) {
        if (c == f) continue;
        const auto& B = s.colors[c];
        const auto& pr = s.pair(f, c);
        float a, b;
        if (!pr.parallel) {
            // Drops the part of p along the pair's normal, which leaves q in the plane of the two
            // vectors, where q = a * A + b * B has an exact solution. The green pixel (-255, 0,
            // -255) over cyan and yellow gives a = 1 and b = 1.
            const float sc = prodScal(p, pr.n) / pr.nn;
            const float q[3] = {p[0] - sc * pr.n[0], p[1] - sc * pr.n[1], p[2] - sc * pr.n[2]};
            const float* Au = A.u;
            const float* Bu = B.u;
            if (pr.detCase == 0) {
                a = (q[0] * Bu[1] - q[1] * Bu[0]) / pr.det;
                b = (q[1] * Au[0] - q[0] * Au[1]) / pr.det;
            } else if (pr.detCase == 1) {
                a = (q[2] * Bu[0] - q[0] * Bu[2]) / pr.det;
                b = (q[0] * Au[2] - q[2] * Au[0]) / pr.det;
            } else {
                a = (q[2] * Bu[1] - q[1] * Bu[2]) / pr.det;
                b = (q[1] * Au[2] - q[2] * Au[1]) / pr.det;
            }
            // Clamped before the remainder is taken, so a pair that would need a negative or more
            // than full coverage is judged by what it can really lay down.
            if (a > 1.0f) a = 1.0f;
            if (b > 1.0f) b = 1.0f;
            if (a < 0.0f) a = 0.0f;
            if (b < 0.0f) b = 0.0f;
        } else {
            const float np = norme(p);
            // Parallel vectors have no unique solution, so one colour takes the whole length of p.
            // Between a real colour and a white substitute it is the real one.
            if (B.substituted && !A.substituted) {
                a = np / A.lenU;
                if (a > 1.0f) a = 1.0f;
                b = 0.0f;
            } else if (A.substituted && !B.substituted) {
                a = 0.0f;
                b = np / B.lenU;
                if (b > 1.0f) b = 1.0f;
            } else {
                const float q[3] = {np * A.u[0] / A.lenU, np * A.u[1] / A.lenU, np * A.u[2] / A.lenU};
                // The shorter colour serves as far as it reaches, then the longer takes over. With
                // black first (length 442) and grey 128 as candidate (length 220), a pixel of grey
                // 55 (length 346) gives a = 0.78, while grey 200 (length 95) gives b = 0.43.
                if (pr.aLonger && norme(q) > B.lenU) {
                    a = np / A.lenU;
                    if (a > 1.0f) a = 1.0f;
                    b = 0.0f;
                } else {
                    a = 0.0f;
                    b = np / B.lenU;
                    if (b > 1.0f) b = 1.0f;
                }
            }
        }
        const float res[3] = {p[0] - (a * A.c[0] + b * B.c[0]), p[1] - (a * A.c[1] + b * B.c[1]),
                              p[2] - (a * A.c[2] + b * B.c[2])};
        const float nr = norme(res);
        // Strictly less, so equal remainders keep the lower index.
        if (nr < best) {
            r.second = c;
            r.a = a;
            r.b = b;
            best = nr;
        }
    }
}

// With one colour the coverage is the projection of p on its vector, clamped to 0..1; a pure white
// colour gets 0 instead of a division by zero.
static inline void loneComponent(const DecomposeSetup& s, const float p[3], TwoComponents& r) {
    const auto& A = s.colors[r.first];
    const float cc = prodScal(A.c, A.c);
    r.a = cc == 0.0f ? 0.0f : clampCoverage(prodScal(p, A.c) / cc);
    r.b = 0.0f;
    r.second = r.first;
}

TwoComponents getTwoComponents(const DecomposeSetup& s, const float p[3]) {
    TwoComponents r;
    if (s.count <= 0) return r;
    float best = 1000000.0f;
    for (int c = 0; c < s.count; ++c) {
        const float d = rayDistance(s.colors[c], p);
        if (d < best) {
            r.first = c;
            best = d;
        }
    }
    r.second = r.first;
    if (s.count == 1) loneComponent(s, p, r);
    else secondComponent(s, p, r);
    return r;
}

// Full coverage gives 0 and none gives 255; the cast truncates, so 0.5 gives 127.
static inline uint8_t planeValue(float coverage) { return static_cast<uint8_t>((1.0f - coverage) * 255.0f); }

void decomposeRowsScalar(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1,
                         uint8_t* const* planes) {
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            for (int c = 0; c < s.count; ++c) planes[c][i] = 255;
            const uint8_t* px = rgba + 4 * i;
            const float p[3] = {static_cast<float>(px[0]) - 255.0f, static_cast<float>(px[1]) - 255.0f,
                                static_cast<float>(px[2]) - 255.0f};
            const TwoComponents r = getTwoComponents(s, p);
            if (s.count == 0) continue;
            planes[r.first][i] = planeValue(r.a);
            // Without this test a lone colour, whose second equals its first and whose b is 0,
            // would have its plane value overwritten with 255.
            if (r.second != r.first) planes[r.second][i] = planeValue(r.b);
        }
    }
}

namespace {
enum class Path { Scalar, Sse2, Avx2 };
Path pickPath() {
#if defined(__x86_64__)
    return fdn::hasAvx2() ? Path::Avx2 : Path::Sse2;
#else
    return Path::Scalar;
#endif
}
Path path() {
    static const Path p = pickPath();
    return p;
}
}  // namespace

const char* decomposePath() {
    switch (path()) {
        case Path::Avx2: return "avx2";
        case Path::Sse2: return "sse2";
        default: return "scalar";
    }
}

// A key carries the decomposition's generation, so a table begun again finds itself empty
// without clearing (only when the generation wraps). The large table goes back to the system
// when its decomposition ends: its 8 MB would otherwise stay resident through the write-back.
namespace {
void beginMemo(DecomposeMemo& m, int bits) {
    if (!m.e) {
        m.e = static_cast<uint64_t*>(allocateBigZeroed(sizeof(uint64_t) << bits));
        m.bits = bits;
    }
    // A key has only 8 bits for the generation, so it runs from 1 to 255. At 256 the old entries
    // could match again, hence the clearing; 0 is skipped because it marks an empty slot.
    if (++m.generation == 256) {
        std::memset(static_cast<void*>(m.e), 0, sizeof(uint64_t) << m.bits);
        m.generation = 1;
    }
}
}  // namespace

struct DecomposeMemos::Set {
    DecomposeMemo small, large;
    std::mutex largeLock;
    std::atomic<bool> largeBegun{false};
    // Plain bool: large() touches it only under largeLock, and the constructor resets it while no
    // band can see the set.
    bool largeFailed = false;
    std::atomic<uint64_t> tally{0};  // look-ups of the small table since the last verdict | misses << 32
    std::atomic<bool> warm{false};   // a first window was counted
};

namespace {
std::mutex gMemoPoolLock;
// Call and use the result only while holding gMemoPoolLock.
std::vector<DecomposeMemos::Set*>& memoPool() {
    static std::vector<DecomposeMemos::Set*> pool;  // sets not in use; kept for the process
    return pool;
}
}  // namespace

DecomposeMemos::DecomposeMemos() {
    {
        std::lock_guard<std::mutex> lock(gMemoPoolLock);
        if (!memoPool().empty()) {
            set_ = memoPool().back();
            memoPool().pop_back();
        } else {
            set_ = new Set;
        }
    }
    set_->largeBegun = false;
    set_->largeFailed = false;
    set_->tally = 0;
    set_->warm = false;
    try {
        beginMemo(set_->small, 16);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the set has to go
        // back to the pool here.
        std::lock_guard<std::mutex> lock(gMemoPoolLock);
        memoPool().push_back(set_);
        throw;
    }
}

DecomposeMemos::~DecomposeMemos() {
    // The large table is released and its record reset before the set returns to the pool, so the
    // next owner starts without one.
    DecomposeMemo& large = set_->large;
    if (large.e) {
        releaseBig(large.e, sizeof(uint64_t) << large.bits);
        large = DecomposeMemo{};
    }
    std::lock_guard<std::mutex> lock(gMemoPoolLock);
    memoPool().push_back(set_);
}

DecomposeMemo& DecomposeMemos::small() { return set_->small; }

DecomposeMemo* DecomposeMemos::large(bool begin) {
    // Pairs with the release store below: a band that sees true also sees the table's pointer,
    // size and generation. The second check, under the lock, stops two bands from both beginning
    // it.
    if (set_->largeBegun.load(std::memory_order_acquire)) return &set_->large;
    if (!begin) return nullptr;
    std::lock_guard<std::mutex> lock(set_->largeLock);
    if (set_->largeBegun.load(std::memory_order_relaxed)) return &set_->large;
    if (set_->largeFailed) return nullptr;
    try {
        beginMemo(set_->large, 20);
    } catch (const std::bad_alloc&) {
        // Remembered so that later bands do not repeat the failed allocation.
        set_->largeFailed = true;  // the bands go on with the small table
        return nullptr;
    }
    set_->largeBegun.store(true, std::memory_order_release);
    return &set_->large;
}

bool DecomposeMemos::missesMany(uint32_t seen, uint32_t missed) {
    constexpr uint32_t kWindow = 65536;
    const uint64_t add = seen | uint64_t{missed} << 32;
    // Both counts share one word, so a single exchange adds them or resets them together and only
    // one band closes a given window.
    uint64_t now = set_->tally.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t next = now + add;
        const bool full = static_cast<uint32_t>(next) >= kWindow;
        // The band that fills the window gives the verdict and begins the next window. The
        // first window only fills the table: every band starts on it at once, and each meets
        // the design's colours for the first time.
        if (set_->tally.compare_exchange_weak(now, full ? 0 : next, std::memory_order_relaxed)) {
            if (!full || !set_->warm.exchange(true, std::memory_order_relaxed)) return false;
            // Misses times 20 against look-ups: for a window of exactly 65,536, 3,276 misses give
            // 65,520 and false, 3,277 give 65,540 and true.
            return (next >> 32) * 20 > static_cast<uint32_t>(next);
        }
    }
}

namespace {
// Bands of about 256 KB of each plane: enough of them for every worker, each still long.
int defaultBandRows(int w) { return std::max(1, (1 << 18) / std::max(1, w)); }

template <class Band>
void inBands(int y0, int y1, int bandRows, const BandDone* done, Band&& band) {
    if (bandRows <= 0) bandRows = y1 - y0;
    forBands(y0, y1, bandRows, [&](long b0, long b1) {
        band(static_cast<int>(b0), static_cast<int>(b1));
        // Runs in the same call as the band, so on the same thread; both a null pointer and an
        // empty function mean no callback.
        if (done && *done) (*done)(static_cast<int>(b0), static_cast<int>(b1));
    });
}
}  // namespace

void decomposeRowsSse2(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                       int bandRows, const BandDone* done) {
    DecomposeMemos memos;
    inBands(y0, y1, bandRows, done, [&](int b0, int b1) { decomposeBandSse2(s, rgba, w, b0, b1, planes, memos); });
}

void decomposeRowsAvx2(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes,
                       int bandRows, const BandDone* done) {
    DecomposeMemos memos;
    inBands(y0, y1, bandRows, done, [&](int b0, int b1) { decomposeBandAvx2(s, rgba, w, b0, b1, planes, memos); });
}

void decomposeRows(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, uint8_t* const* planes) {
    static const BandDone none;
    decomposeRowsInBands(s, rgba, w, y0, y1, planes, true, defaultBandRows(w), none);
}

void decomposeRowsInBands(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1,
                          uint8_t* const* planes, bool fast, int bandRows, const BandDone& done) {
    if (bandRows <= 0) bandRows = y1 - y0;
#if defined(__x86_64__)
    // The SIMD kernels are entered only with two or more colours; none or one goes to the scalar
    // code, which handles both cases.
    if (fast && s.count > 1) {
        switch (path()) {
            case Path::Avx2: return decomposeRowsAvx2(s, rgba, w, y0, y1, planes, bandRows, &done);
            case Path::Sse2: return decomposeRowsSse2(s, rgba, w, y0, y1, planes, bandRows, &done);
            default: break;
        }
    }
#endif
    inBands(y0, y1, bandRows, &done, [&](int b0, int b1) { decomposeRowsScalar(s, rgba, w, b0, b1, planes); });
}

void decomposeBandsInto(const DecomposeSetup& s, const uint8_t* rgba, int w, int y0, int y1, bool fast, int bandRows,
                        const BandPlanesFor& planesFor, const BandPlanesMade& made) {
    const Path kernel = fast && s.count > 1 ? path() : Path::Scalar;
    DecomposeMemos memos;
    inBands(y0, y1, bandRows, nullptr, [&](int b0, int b1) {
        // The planes have to stay valid until made returns for this band, since the kernel writes
        // them and made receives the same pointers.
        uint8_t* const* planes = planesFor(b0, b1);
        // A row's results depend on its pixels alone: the band's rows are taken as rows 0 on.
        const uint8_t* rows = rgba + 4 * static_cast<size_t>(b0) * static_cast<size_t>(w);
        switch (kernel) {
#if defined(__x86_64__)
            case Path::Avx2: decomposeBandAvx2(s, rows, w, 0, b1 - b0, planes, memos); break;
            case Path::Sse2: decomposeBandSse2(s, rows, w, 0, b1 - b0, planes, memos); break;
#endif
            default: decomposeRowsScalar(s, rows, w, 0, b1 - b0, planes); break;
        }
        made(b0, b1, planes);
    });
}

}  // namespace pxe
