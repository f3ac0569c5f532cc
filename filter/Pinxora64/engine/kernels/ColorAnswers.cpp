#include "engine/kernels/ColorAnswers.h"
#include "engine/kernels/Acquisition.h"
#include "engine/kernels/EngineKernels.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace pxe {

namespace {
constexpr size_t kTableEntries = size_t{1} << 24;
constexpr size_t kTableBytes = kTableEntries * sizeof(ColorAnswers::Slot);
}  // namespace

ColorAnswers::ColorAnswers() {
    for (auto& t : tables_) t.store(nullptr, std::memory_order_relaxed);
}

ColorAnswers::~ColorAnswers() {
    for (auto& t : tables_)
        if (Slot* p = t.load(std::memory_order_relaxed)) ::munmap(p, kTableBytes);
}

ColorAnswers::Slot* ColorAnswers::mapTable(uint32_t fourth) {
    std::atomic<Slot*>& table = tables_[fourth & 0xFF];
    Slot* t = table.load(std::memory_order_acquire);
    if (!t) {
        std::lock_guard<std::mutex> lock(mapping_);
        t = table.load(std::memory_order_relaxed);
        if (!t) {
            // Untouched until a key falls there, in small pages: a key far from the others costs
            // one 4 KB page, not 2 MB of zeroes.
            void* m = ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                             -1, 0);
            if (m == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_NOHUGEPAGE
            ::madvise(m, kTableBytes, MADV_NOHUGEPAGE);
#endif
            t = static_cast<Slot*>(m);
            table.store(t, std::memory_order_release);
        }
    }
    return t;
}

void ColorAnswers::answer(uint32_t key, uint32_t rgb, uint32_t lab) {
    Slot& s = slot(key);
    s.rgb = rgb & 0x00FFFFFFu;
    __atomic_store_n(&s.state, kAnswered | (lab & 0x00FFFFFFu), __ATOMIC_RELEASE);
}

bool readRowAnswered(ColorAnswers& answers, RecentAnswers& recent, const SampleLayout& L, const uint8_t* src,
                     int32_t row, uint8_t* outRGBA, uint8_t* outLab, RowAnswers& left) {
    left.clear();
    const bool eightBitRGB = L.depth == 8 && L.kept == 3;  // the common document: three bytes a pixel
    const int bytes = L.depth / 8;
    const uint32_t claim = ColorAnswers::claimOf(row);
    const size_t width = static_cast<size_t>(std::max(L.width, 0));
    if (recent.keys.size() < width) recent.keys.resize(width), recent.alphas.resize(width);
    uint32_t* keys = recent.keys.data();
    uint8_t* alphas = recent.alphas.data();
    // First the keys of the row with a look ahead at their cache entries, then for each value
    // the cache does not hold a look ahead at its entry in the big table (the table is large,
    // its lines far apart): on a picture of many colours both are then fetched side by side
    // instead of one pixel waiting for the next.
    uint8_t px[5];
    std::memset(px, 255, sizeof px);
    for (size_t x = 0; x < width; ++x) {
        const uint8_t* p = src + L.column[x];
        uint32_t key;
        uint8_t alpha = 255;
        if (eightBitRGB) {
            key = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                  0xFF000000u;
        } else {
            if (L.depth == 8) {
                for (int k = 0; k < L.kept; ++k) px[k] = p[k];
            } else {
                for (int k = 0; k < L.kept; ++k) px[k] = sampleTo8(p + k * bytes, L.depth);
            }
            key = static_cast<uint32_t>(px[0]) | static_cast<uint32_t>(px[1]) << 8 | static_cast<uint32_t>(px[2]) << 16 |
                  static_cast<uint32_t>(px[3]) << 24;
            if (L.hasAlpha) alpha = px[L.colors];
        }
        keys[x] = key;
        alphas[x] = alpha;
        if (x == 0 || key != keys[x - 1]) __builtin_prefetch(&recent.entries[RecentAnswers::slotOf(key)]);
    }
    for (size_t x = 0; x < width; ++x) {
        const uint32_t key = keys[x];
        if (x != 0 && key == keys[x - 1]) continue;
        const RecentAnswers::Entry& near = recent.entries[RecentAnswers::slotOf(key)];
        if (near.key != key || near.lab < ColorAnswers::kAnswered) __builtin_prefetch(&answers.slot(key));
    }
    uint32_t lastKey = 0;
    bool looked = false, lastAnswered = false;
    uint32_t lastRGB = 0, lastLab = 0;
    for (size_t x = 0; x < width; ++x) {
        const uint32_t key = keys[x];
        const uint32_t alpha = alphas[x];
        // A run of one value (a flat area) looks its entry up once.
        if (!looked || key != lastKey) {
            looked = true;
            lastKey = key;
            RecentAnswers::Entry& near = recent.entries[RecentAnswers::slotOf(key)];
            if (near.key == key && near.lab >= ColorAnswers::kAnswered) {
                lastAnswered = true;
                lastRGB = near.rgb;
                lastLab = near.lab & 0x00FFFFFFu;
            } else {
                ColorAnswers::Slot& slot = answers.slot(key);
                uint32_t state = ColorAnswers::stateOf(slot);
                lastAnswered = state >= ColorAnswers::kAnswered;
                if (lastAnswered) {
                    lastRGB = slot.rgb;
                    lastLab = state & 0x00FFFFFFu;
                    near = {key, lastRGB, state};
                } else {
                    // The lowest row that meets the key asks for it; a row asks for a key once.
                    while (state < claim) {
                        if (__atomic_compare_exchange_n(&slot.state, &state, claim, false, __ATOMIC_RELAXED,
                                                        __ATOMIC_RELAXED)) {
                            left.claimed.push_back(key);
                            break;
                        }
                    }
                }
            }
        }
        if (lastAnswered) {
            const uint32_t a = alpha << 24;
            const uint32_t rgbA = lastRGB | a, labA = lastLab | a;
            std::memcpy(outRGBA + 4 * static_cast<size_t>(x), &rgbA, 4);  // little-endian: R G B A, L a b A
            std::memcpy(outLab + 4 * static_cast<size_t>(x), &labA, 4);
        } else {
            left.waiting.push_back(static_cast<uint64_t>(static_cast<uint32_t>(x) | alpha << 24) |
                                   static_cast<uint64_t>(key) << 32);
        }
    }
    return left.waiting.empty();
}

void finishRowAnswered(ColorAnswers& answers, RecentAnswers& recent, const RowAnswers& left, uint8_t* outRGBA,
                       uint8_t* outLab) {
    uint32_t lastKey = 0, rgb = 0, lab = 0;
    bool looked = false;
    for (const uint64_t w : left.waiting) {
        const uint32_t key = static_cast<uint32_t>(w >> 32);
        if (!looked || key != lastKey) {
            looked = true;
            lastKey = key;
            const ColorAnswers::Slot& s = answers.slot(key);
            const uint32_t state = ColorAnswers::stateOf(s);
            rgb = s.rgb;
            lab = state & 0x00FFFFFFu;
            recent.entries[RecentAnswers::slotOf(key)] = {key, rgb, state};
        }
        const size_t x = static_cast<size_t>(w & 0x00FFFFFFu);
        const uint32_t a = static_cast<uint32_t>(w) & 0xFF000000u;
        const uint32_t rgbA = rgb | a, labA = lab | a;
        std::memcpy(outRGBA + 4 * x, &rgbA, 4);
        std::memcpy(outLab + 4 * x, &labA, 4);
    }
}

void addHistogram(HistogramAccumulator& into, const HistogramAccumulator& part) {
    for (int b = 0; b < kBinCount; ++b) {
        if (part.count[b] == 0) continue;
        into.count[b] += part.count[b];
        into.sumL[b] += part.sumL[b];
        into.sumA[b] += part.sumA[b];
        into.sumB[b] += part.sumB[b];
        into.maxDist2[b] = std::max(into.maxDist2[b], part.maxDist2[b]);
    }
}

}  // namespace pxe
