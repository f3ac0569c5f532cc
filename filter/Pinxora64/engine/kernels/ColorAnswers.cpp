#include "engine/kernels/ColorAnswers.h"
#include "engine/kernels/Acquisition.h"
#include "engine/kernels/EngineKernels.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>

namespace pxe {

namespace {
constexpr size_t kTableEntries = size_t{1} << 24;
constexpr size_t kTableBytes = kTableEntries * sizeof(uint32_t);

// Untouched until a key falls there, in small pages: a key far from the others costs one
// 4 KB page, not 2 MB of zeroes.
uint32_t* mapWords() {
    void* m = ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_NOHUGEPAGE
    ::madvise(m, kTableBytes, MADV_NOHUGEPAGE);
#endif
    return static_cast<uint32_t*>(m);
}

// Keys met again soon are looked up this many pixels ahead.
constexpr size_t kAhead = 32;
}  // namespace

ColorAnswers::ColorAnswers(bool keepsRGB) : keepsRGB_(keepsRGB) {
    for (auto& t : tables_) t.store(nullptr, std::memory_order_relaxed);
}

ColorAnswers::~ColorAnswers() {
    for (auto& t : tables_)
        if (Table* p = t.load(std::memory_order_relaxed)) {
            ::munmap(p->state, kTableBytes);
            if (p->rgb) ::munmap(p->rgb, kTableBytes);
            delete p;
        }
}

ColorAnswers::Table& ColorAnswers::mapTable(uint32_t fourth) {
    std::atomic<Table*>& slot = tables_[fourth & 0xFF];
    Table* t = slot.load(std::memory_order_acquire);
    if (!t) {
        std::lock_guard<std::mutex> lock(mapping_);
        t = slot.load(std::memory_order_relaxed);
        if (!t) {
            auto made = std::make_unique<Table>();
            for (auto& w : made->touched) w.store(0, std::memory_order_relaxed);
            made->state = mapWords();
            if (keepsRGB_) {
                try {
                    made->rgb = mapWords();
                } catch (...) {
                    ::munmap(made->state, kTableBytes);
                    throw;
                }
            }
            t = made.release();
            slot.store(t, std::memory_order_release);
        }
    }
    return *t;
}

void ColorAnswers::touch(Table& t, uint32_t index) {
    // Adding nothing writes the page without changing a state another worker set.
    __atomic_fetch_add(&t.state[index], 0u, __ATOMIC_RELAXED);
    t.touched[index >> 16].fetch_or(uint64_t{1} << (index >> 10 & 63), std::memory_order_relaxed);
}

void ColorAnswers::answer(uint32_t key, uint32_t rgb, uint32_t lab) {
    Table& t = table(key);
    const uint32_t i = indexOf(key);
    if (t.rgb) t.rgb[i] = rgb & 0x00FFFFFFu;
    __atomic_store_n(&t.state[i], kAnswered | (lab & 0x00FFFFFFu), __ATOMIC_RELEASE);
}

namespace {
// Pixels of one Lab value and alpha in a row are added to the histogram at once.
struct LabRun {
    const RowOut& out;
    uint32_t lab = 0;  // L a b, alpha in the high byte
    uint64_t n = 0;
    explicit LabRun(const RowOut& o) : out(o) {}
    void add(uint32_t v, uint64_t count = 1) {
        if (n != 0 && v == lab) {
            n += count;
            return;
        }
        flush();
        lab = v;
        n = count;
    }
    void flush() {
        if (n) addLabPixels(*out.sum, out.whiteL, out.whiteA, lab & 0x00FFFFFFu, n, lab >> 24);
        n = 0;
    }
};

// A pixel of the answer (rgb, lab) and transparency alpha: written, and binned when seen.
inline void put(const RowOut& out, LabRun& run, bool writeRGB, size_t x, uint32_t rgb, uint32_t lab, uint32_t alpha) {
    const uint32_t a = alpha << 24;
    if (writeRGB) {
        const uint32_t rgbA = rgb | a;
        std::memcpy(out.rgba + 4 * x, &rgbA, 4);  // little-endian: R G B A, L a b A
    }
    if (out.lab) {
        const uint32_t labA = lab | a;
        std::memcpy(out.lab + 4 * x, &labA, 4);
    }
    if (alpha) run.add(lab | a);  // nothing of a pixel nobody sees takes part in the colours found
}
}  // namespace

bool readRowAnswered(ColorAnswers& answers, RowScratch& scratch, const SampleLayout& L, const uint8_t* src,
                     int32_t row, const RowOut& out, RowAnswers& left) {
    left.clear();
    const bool eightBitRGB = L.depth == 8 && L.kept == 3;  // the common document: three bytes a pixel
    const int bytes = L.depth / 8;
    const uint32_t claim = ColorAnswers::claimOf(row);
    const size_t width = static_cast<size_t>(std::max(L.width, 0));
    if (scratch.keys.size() < width) scratch.keys.resize(width), scratch.alphas.resize(width);
    uint32_t* keys = scratch.keys.data();
    uint8_t* alphas = scratch.alphas.data();
    // First the keys of the row (and the RGBA where the samples are the answer), then the
    // look-ups, each key's entry fetched a few pixels ahead: on a picture of many colours the
    // table's lines are far apart, and are then fetched side by side instead of one pixel
    // waiting for the next.
    uint8_t px[5];
    std::memset(px, 255, sizeof px);
    const bool packed = L.packed && eightBitRGB && !L.hasAlpha;
    if (packed && width) {
        // Four bytes read a pixel, the fourth (the next pixel's) replaced by an opaque alpha;
        // the last pixel's own three, so nothing past the row is read.
        for (size_t x = 0; x + 1 < width; ++x) {
            uint32_t v;
            std::memcpy(&v, src + 3 * x, 4);
            keys[x] = v | 0xFF000000u;
        }
        const uint8_t* last = src + 3 * (width - 1);
        keys[width - 1] = static_cast<uint32_t>(last[0]) | static_cast<uint32_t>(last[1]) << 8 |
                          static_cast<uint32_t>(last[2]) << 16 | 0xFF000000u;
        std::memset(alphas, 255, width);
        if (L.samplesAreRGB) std::memcpy(out.rgba, keys, 4 * width);  // the key is R G B and alpha 255
    }
    for (size_t x = 0; x < (packed ? 0 : width); ++x) {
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
        if (L.samplesAreRGB) {
            const uint32_t rgbA = (key & 0x00FFFFFFu) | static_cast<uint32_t>(alpha) << 24;
            std::memcpy(out.rgba + 4 * x, &rgbA, 4);
        }
    }
    const bool writeRGB = !L.samplesAreRGB;
    for (size_t x = 0; x < std::min(width, kAhead); ++x)
        if (x == 0 || keys[x] != keys[x - 1]) answers.prefetch(keys[x]);
    LabRun run(out);
    uint32_t lastKey = 0;
    bool looked = false, lastAnswered = false;
    uint32_t lastRGB = 0, lastLab = 0;
    // Opaque pixels whose RGBA is written already: a run of one answered key adds its pixels
    // to the histogram at once, with the prefetches its run would have made.
    const bool runsAtOnce = packed && !writeRGB && !out.lab;
    for (size_t x = 0; x < width; ++x) {
        if (runsAtOnce && looked && lastAnswered && keys[x] == lastKey) {
            size_t end = x + 1;
            while (end < width && keys[end] == lastKey) ++end;
            for (size_t a = x + kAhead; a < std::min(width, end + kAhead); ++a)
                if (keys[a] != keys[a - 1]) answers.prefetch(keys[a]);
            run.add(lastLab | 0xFF000000u, end - x);
            x = end - 1;
            continue;
        }
        if (x + kAhead < width && keys[x + kAhead] != keys[x + kAhead - 1]) answers.prefetch(keys[x + kAhead]);
        const uint32_t key = keys[x];
        const uint32_t alpha = alphas[x];
        // A run of one value (a flat area) looks its entry up once.
        if (!looked || key != lastKey) {
            looked = true;
            lastKey = key;
            uint32_t* state = answers.state(key);
            uint32_t s = ColorAnswers::load(state);
            lastAnswered = s >= ColorAnswers::kAnswered;
            if (lastAnswered) {
                lastLab = s & 0x00FFFFFFu;
                if (writeRGB) lastRGB = answers.rgb(key);
            } else {
                // The lowest row that meets the key asks for it; a row asks for a key once.
                while (s < claim) {
                    if (__atomic_compare_exchange_n(state, &s, claim, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                        left.claimed.push_back(key);
                        break;
                    }
                }
            }
        }
        if (lastAnswered)
            put(out, run, writeRGB, x, lastRGB, lastLab, alpha);
        else
            left.waiting.push_back(static_cast<uint64_t>(static_cast<uint32_t>(x) | alpha << 24) |
                                   static_cast<uint64_t>(key) << 32);
    }
    run.flush();
    return left.waiting.empty();
}

void finishRowAnswered(ColorAnswers& answers, const RowAnswers& left, const RowOut& out) {
    const bool writeRGB = answers.keepsRGB();
    const uint64_t* w = left.waiting.data();
    const size_t n = left.waiting.size();
    const auto keyOf = [w](size_t i) { return static_cast<uint32_t>(w[i] >> 32); };
    for (size_t i = 0; i < std::min(n, kAhead); ++i)
        if (i == 0 || keyOf(i) != keyOf(i - 1)) __builtin_prefetch(answers.state(keyOf(i)));
    LabRun run(out);
    uint32_t lastKey = 0, rgb = 0, lab = 0;
    bool looked = false;
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n && keyOf(i + kAhead) != keyOf(i + kAhead - 1)) __builtin_prefetch(answers.state(keyOf(i + kAhead)));
        const uint32_t key = keyOf(i);
        if (!looked || key != lastKey) {
            looked = true;
            lastKey = key;
            lab = ColorAnswers::load(answers.state(key)) & 0x00FFFFFFu;
            if (writeRGB) rgb = answers.rgb(key);
        }
        put(out, run, writeRGB, static_cast<size_t>(w[i] & 0x00FFFFFFu), rgb, lab, static_cast<uint32_t>(w[i] >> 24 & 0xFF));
    }
    run.flush();
}

void addHistogram(HistogramAccumulator& into, const HistogramAccumulator& part) {
    for (int b = 0; b < kBinCount; ++b) {
        const HistogramAccumulator::Bin& from = part.bins[static_cast<size_t>(b)];
        if (from.weight == 0) continue;
        HistogramAccumulator::Bin& to = into.bins[static_cast<size_t>(b)];
        to.weight += from.weight;
        to.sumL += from.sumL;
        to.sumA += from.sumA;
        to.sumB += from.sumB;
        to.maxDist2 = std::max(to.maxDist2, from.maxDist2);
    }
}

}  // namespace pxe
