// The one-layer read's pixels on the workers, while the host's colour services are asked only
// from the calling thread. Per band of source rows: the workers turn every output pixel into
// its four 8-bit samples (the key) and write the pixels whose key was answered before; each
// key not answered yet is claimed by the lowest output row that meets it. The calling thread
// then asks the host for the claimed keys, row after row, each in the order its row met it, so
// every distinct key is asked once and in the same order whatever the number of workers; the
// workers then write the pixels left waiting. The answers are the host's, so the work images
// are the bytes of asking for every pixel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pxe {

struct HistogramAccumulator;

namespace answers_detail {
// Bit i of a sample to bit 3i: three samples interleaved.
struct Spread {
    uint32_t v[256];
    constexpr Spread() : v() {
        for (uint32_t s = 0; s < 256; ++s) {
            uint32_t r = 0;
            for (int b = 0; b < 8; ++b) r |= ((s >> b) & 1u) << (3 * b);
            v[s] = r;
        }
    }
};
inline constexpr Spread kSpread{};
}  // namespace answers_detail

class ColorAnswers {
public:
    // keepsRGB: the RGB answers are kept too (a document whose samples are not already the
    // pixel's RGB).
    explicit ColorAnswers(bool keepsRGB);
    ~ColorAnswers();
    ColorAnswers(const ColorAnswers&) = delete;
    ColorAnswers& operator=(const ColorAnswers&) = delete;

    // A key's state: 0 (never met), a row's claim, or kAnswered | the Lab answer (L a b in its
    // low three bytes).
    static constexpr uint32_t kAnswered = 0xFF000000u;
    // A row's claim; a lower row's claim is a larger number, so the lowest row's stands.
    static uint32_t claimOf(int32_t row) { return 0x7FFFFFFFu - static_cast<uint32_t>(row); }

    // The key's state word, from any thread. Throws std::bad_alloc when its table cannot be
    // mapped. Inline: a noisy scan looks up nearly every pixel here.
    uint32_t* state(uint32_t key) { return &table(key).state[indexOf(key)]; }
    static uint32_t load(const uint32_t* state) { return __atomic_load_n(state, __ATOMIC_ACQUIRE); }
    // The RGB answer (R G B in the low three bytes) of an answered key, when kept.
    uint32_t rgb(uint32_t key) { return table(key).rgb[indexOf(key)]; }
    // Fetches the key's entry ahead of its look-up. A page of the table is first written, not
    // read: a read would map the shared zero page, and the first claim then replace it (a
    // fault and a flush of every worker's translations).
    void prefetch(uint32_t key) {
        Table& t = table(key);
        const uint32_t i = indexOf(key);
        std::atomic<uint64_t>& word = t.touched[i >> 16];
        if (!(word.load(std::memory_order_relaxed) >> (i >> 10 & 63) & 1)) touch(t, i);
        __builtin_prefetch(&t.state[i]);
    }
    // Whether row's claim on key stands (calling thread, between the workers' passes).
    bool asks(uint32_t key, int32_t row) { return load(state(key)) == claimOf(row); }
    void answer(uint32_t key, uint32_t rgb, uint32_t lab);
    bool keepsRGB() const { return keepsRGB_; }

private:
    static constexpr size_t kPages = (size_t{1} << 24) * sizeof(uint32_t) / 4096;
    struct Table {
        uint32_t* state = nullptr;
        uint32_t* rgb = nullptr;
        std::atomic<uint64_t> touched[kPages / 64];  // one bit a page of states written once
    };
    Table& table(uint32_t key) {
        Table* t = tables_[key >> 24].load(std::memory_order_acquire);
        return t ? *t : mapTable(key >> 24);
    }
    Table& mapTable(uint32_t fourth);
    void touch(Table& t, uint32_t index);
    static uint32_t indexOf(uint32_t key) {
        const auto& s = answers_detail::kSpread.v;
        return s[key & 0xFF] | s[(key >> 8) & 0xFF] << 1 | s[(key >> 16) & 0xFF] << 2;
    }
    // A table of 2^24 states for each value of the fourth sample, mapped when first needed
    // and touched only where keys fall; the other three samples' bits are interleaved, so the
    // keys of a region (a base colour and its noise) share lines and pages.
    std::atomic<Table*> tables_[256];
    std::mutex mapping_;
    bool keepsRGB_;
};

// How a band's source samples are laid out, and what the pixel keeps of them.
struct SampleLayout {
    const size_t* column = nullptr;  // byte offset of each output column's source pixel
    int32_t width = 0;
    int depth = 8;                    // 8, 16 or 32 bits a sample
    int kept = 3;                     // samples kept of a pixel (at most 5)
    int colors = 3;                   // colour samples before the transparency sample
    bool hasAlpha = false;
    bool samplesAreRGB = false;       // the key's first three samples are the pixel's RGB
    bool packed = false;              // 8 bits, three samples a pixel, column[x] == 3 * x
};

// Where a worker's rows go: the work images (Lab only when kept) and its histogram.
struct RowOut {
    uint8_t* rgba = nullptr;
    uint8_t* lab = nullptr;  // null: the Lab pixels only go into the histogram
    HistogramAccumulator* sum = nullptr;
    int whiteL = 0, whiteA = 0;
};

// A worker's scratch: a row's keys and transparency.
struct RowScratch {
    std::vector<uint32_t> keys;
    std::vector<uint8_t> alphas;
};

// What one output row left for later: the keys it was the first to claim, in the order it met
// them, and its pixels waiting for an answer (x | alpha << 24, then the key << 32).
struct RowAnswers {
    std::vector<uint32_t> claimed;
    std::vector<uint64_t> waiting;
    void clear() {
        claimed.clear();
        waiting.clear();
    }
};

// Output row `row` from its source row `src`: writes every pixel whose key is answered (RGBA,
// and Lab+alpha when kept; four bytes each), adds it to the histogram, and leaves the others
// in `left`. True when the row is whole.
bool readRowAnswered(ColorAnswers& answers, RowScratch& scratch, const SampleLayout& layout, const uint8_t* src,
                     int32_t row, const RowOut& out, RowAnswers& left);
// The waiting pixels of a row, once the calling thread has had their keys answered.
void finishRowAnswered(ColorAnswers& answers, const RowAnswers& left, const RowOut& out);

// Adds the per-worker sums into `into`: integer counts and sums and the largest distances, so
// the result is the same in any order.
void addHistogram(HistogramAccumulator& into, const HistogramAccumulator& part);

}  // namespace pxe
