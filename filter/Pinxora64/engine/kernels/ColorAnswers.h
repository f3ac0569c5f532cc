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
    ColorAnswers();
    ~ColorAnswers();
    ColorAnswers(const ColorAnswers&) = delete;
    ColorAnswers& operator=(const ColorAnswers&) = delete;

    // One key's entry: state 0 (never met), a row's claim, or kAnswered | the Lab answer (L a b
    // in its low three bytes); rgb (R G B) is written with the answer.
    struct Slot {
        uint32_t state;
        uint32_t rgb;
    };
    static constexpr uint32_t kAnswered = 0xFF000000u;
    // A row's claim; a lower row's claim is a larger number, so the lowest row's stands.
    static uint32_t claimOf(int32_t row) { return 0x7FFFFFFFu - static_cast<uint32_t>(row); }
    static uint32_t stateOf(const Slot& s) { return __atomic_load_n(&s.state, __ATOMIC_ACQUIRE); }

    // The key's entry, from any thread. Throws std::bad_alloc when its table cannot be mapped.
    // Inline: a noisy scan looks up nearly every pixel here.
    Slot& slot(uint32_t key) {
        Slot* t = tables_[key >> 24].load(std::memory_order_acquire);
        if (!t) t = mapTable(key >> 24);
        return t[indexOf(key)];
    }
    // Whether row's claim on key stands (calling thread, between the workers' passes).
    bool asks(uint32_t key, int32_t row) { return stateOf(slot(key)) == claimOf(row); }
    void answer(uint32_t key, uint32_t rgb, uint32_t lab);

private:
    Slot* mapTable(uint32_t fourth);
    static uint32_t indexOf(uint32_t key) {
        const auto& s = answers_detail::kSpread.v;
        return s[key & 0xFF] | s[(key >> 8) & 0xFF] << 1 | s[(key >> 16) & 0xFF] << 2;
    }
    // A table of 2^24 entries for each value of the fourth sample, mapped when first needed
    // and touched only where keys fall; the other three samples' bits are interleaved, so the
    // keys of a region (a base colour and its noise) share pages.
    std::atomic<Slot*> tables_[256];
    std::mutex mapping_;
};

// How a band's source samples are laid out, and what the pixel keeps of them.
struct SampleLayout {
    const size_t* column = nullptr;  // byte offset of each output column's source pixel
    int32_t width = 0;
    int depth = 8;                    // 8, 16 or 32 bits a sample
    int kept = 3;                     // samples kept of a pixel (at most 5)
    int colors = 3;                   // colour samples before the transparency sample
    bool hasAlpha = false;
};

// The answers a worker met lately, in its own cache: the big table's pages are far apart for
// the colours of a photo, while neighbouring pixels mostly repeat a few dozen values. Slots
// chosen by the low bits of each sample, so the values of a region (a base colour and its
// noise) fall into different slots. Only answered values go in, so it never needs clearing
// within a read.
struct RecentAnswers {
    struct Entry {
        uint32_t key, rgb, lab;  // lab's top byte is set once the entry holds an answer
    };
    static constexpr size_t kSlots = size_t{1} << 15;  // 384 KB: stays in the worker's cache
    std::vector<Entry> entries;
    std::vector<uint32_t> keys;  // a row's keys and transparency, the worker's scratch
    std::vector<uint8_t> alphas;
    RecentAnswers() : entries(kSlots, Entry{0, 0, 0}) {}
    static uint32_t slotOf(uint32_t key) {
        const uint32_t folded = key ^ (key >> 24) * 0x9E3779u;  // a fourth sample moves the slot too
        return (folded & 0x1F) | (folded >> 3 & 0x3E0) | (folded >> 6 & 0x7C00);
    }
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

// Output row `row` from its source row `src`: writes every pixel whose key is answered (RGBA
// and Lab+alpha, four bytes each) and leaves the others in `left`. True when the row is whole.
bool readRowAnswered(ColorAnswers& answers, RecentAnswers& recent, const SampleLayout& layout, const uint8_t* src,
                     int32_t row, uint8_t* outRGBA, uint8_t* outLab, RowAnswers& left);
// The waiting pixels of a row, once the calling thread has had their keys answered.
void finishRowAnswered(ColorAnswers& answers, RecentAnswers& recent, const RowAnswers& left, uint8_t* outRGBA,
                       uint8_t* outLab);

// Adds the per-worker sums into `into`: integer counts and sums and the largest distances, so
// the result is the same in any order.
void addHistogram(HistogramAccumulator& into, const HistogramAccumulator& part);

}  // namespace pxe
