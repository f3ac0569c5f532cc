// Lab histogram: binning, finishing and the partial sort by population.
#include "engine/kernels/EngineKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pxe {

int16_t truncTo16(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(v);
}

float norme(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

float normeWhite(const float lab[3], const int16_t white[3]) {
    const float d0 = lab[0] - static_cast<float>(white[0]);
    const float d1 = lab[1] - static_cast<float>(white[1]);
    return std::sqrt(d0 * d0 + d1 * d1);
}

void prodVect(const float a[3], const float b[3], float out[3]) {
    const float o0 = a[1] * b[2] - a[2] * b[1];
    const float o1 = a[2] * b[0] - a[0] * b[2];
    const float o2 = a[0] * b[1] - a[1] * b[0];
    out[0] = o0;
    out[1] = o1;
    out[2] = o2;
}

float prodScal(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void HistogramAccumulator::reset() {
    bins.assign(kBinCount, Bin{0, 0, 0, 0, -1.0f});
}

int binIndex(const uint8_t lab[3]) { return (lab[0] >> 4) + 16 * (lab[1] >> 4) + 256 * (lab[2] >> 4); }

void initColorMaps(PinxoraStateRecord& s, HistogramAccumulator& acc) {
    for (auto& e : s.labHistogram) {
        e.count = 0.0;
        for (int k = 0; k < 3; ++k) e.lab[k] = 0.0f, e.extreme[k] = 0.0f;
        e.maxDistance = 0.0f;
    }
    for (auto& f : s.foundColors) f.weight = 0.0f;
    for (auto& e : s.usedColorTable) {
        for (int k = 0; k < 3; ++k) e.rgb[k] = 0.0f, e.extreme[k] = 0.0f;
        e.count = 0.0;
        e.maxDistance = 0.0f;
        e.ratio = 1.0f;
    }
    acc.reset();
}

// The distance from white over L and a of integer samples is exact in single precision, and the
// square root is monotonic, so the bin keeps the largest squared distance and takes one root at
// the end: the same float as the root of every pixel's distance.
void fillColorMap(HistogramAccumulator& acc, const int16_t white[3], const uint8_t lab[3], uint8_t alpha) {
    if (alpha == 0) return;
    addLabPixels(acc, white[0], white[1],
                 static_cast<uint32_t>(lab[0]) | static_cast<uint32_t>(lab[1]) << 8 | static_cast<uint32_t>(lab[2]) << 16, 1,
                 alpha);
}

// A run of pixels of one Lab value (a flat area of a design) is added at once: the integer
// sums and the largest distance come out as for one pixel after another. Only runs of four
// or more are looked for, so a photo's short runs cost one predictable test a pixel.
void fillColorMapRun(HistogramAccumulator& acc, const int16_t white[3], const uint8_t* labA, size_t count) {
    const int wL = white[0], wA = white[1];
    // L, a, b and alpha; one of alpha 0 is not binned.
    const auto labOf = [labA](size_t i) {
        uint32_t v;
        std::memcpy(&v, labA + 4 * i, sizeof v);
        return v;
    };
    size_t i = 0;
    while (i < count) {
        const uint32_t v = labOf(i);
        if (!(v & 0xFF000000u)) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (i + 4 <= count && labOf(i + 3) == v && labOf(i + 1) == v && labOf(i + 2) == v)
            for (j = i + 4; j < count && labOf(j) == v;) ++j;
        addLabPixels(acc, wL, wA, v & 0x00FFFFFFu, j - i, v >> 24);
        i = j;
    }
}

void finishLab(PinxoraStateRecord& s, const HistogramAccumulator& acc, const ColorConvert& convert) {
    int16_t white[3] = {s.referenceLab[0], s.referenceLab[1], s.referenceLab[2]};
    for (int i = 0; i < kBinCount; ++i) {
        LabMapEntry& e = s.labHistogram[i];
        const HistogramAccumulator::Bin& bin = acc.bins[static_cast<size_t>(i)];
        if (bin.weight == 0) continue;
        // Whole pixels for an opaque bin (255 n / 255 is n, and 255 s / 255 n is s / n exactly).
        const double n = static_cast<double>(bin.weight);
        e.count = n / 255.0;
        if (bin.maxDist2 >= 0) {
            const float d = std::sqrt(bin.maxDist2);
            if (d > e.maxDistance) e.maxDistance = d;
        }
        const uint64_t sums[3] = {bin.sumL, bin.sumA, bin.sumB};
        float mean[3];
        int16_t c[4] = {0, 0, 0, 0};
        float m[3];
        for (int k = 0; k < 3; ++k) {
            mean[k] = static_cast<float>(static_cast<double>(sums[k]) / n);
            e.lab[k] = mean[k];
            c[k] = truncTo16(mean[k]);
            m[k] = static_cast<float>(c[k]);
        }
        if (convert) convert(3, 0, c);
        for (int k = 0; k < 3; ++k) e.rgb[k] = static_cast<float>(c[k]);
        const float dm = normeWhite(m, white);
        float ratio = 1.0f;
        if (dm != 0.0f) {
            ratio = e.maxDistance / dm;
            if (ratio < 1.0f) ratio = 1.0f;
        }
        e.ratio = ratio;
        for (int k = 0; k < 3; ++k) {
            const float w = static_cast<float>(white[k]);
            e.extreme[k] = w + (mean[k] - w) * ratio;
        }
    }
    sortLabMap(s);
}

void switchEntries(PinxoraStateRecord& s, int a, int b) {
    if (a == b) return;
    LabMapEntry t;
    std::memcpy(&t, &s.labHistogram[a], sizeof t);
    std::memcpy(&s.labHistogram[a], &s.labHistogram[b], sizeof t);
    std::memcpy(&s.labHistogram[b], &t, sizeof t);
}

void sortLabMapReference(PinxoraStateRecord& s) {
    std::vector<float> counts(kBinCount);
    for (int i = 0; i < kBinCount; ++i) counts[i] = static_cast<float>(static_cast<double>(s.labHistogram[i].count));
    for (int i = 0; i < 1000; ++i) {
        float best = counts[i];
        int winner = i;
        for (int j = i + 1; j < kBinCount; ++j) {
            if (counts[j] > best + 0.5f) {
                winner = j;
                best = counts[j];
            }
        }
        switchEntries(s, i, winner);
        std::swap(counts[i], counts[winner]);
    }
}

void sortLabMap(PinxoraStateRecord& s) {
    // Counts mirrored in a plain array so the scan reads floats, swapped with the entries. An
    // empty bin never beats a count of 0 or more (nor a NaN), so with no negative count the
    // scan visits only the bins that hold something, in their order: the same winners.
    std::vector<float> counts(kBinCount);
    std::vector<int> held;  // positions of non-empty bins, ascending
    bool negative = false;
    for (int i = 0; i < kBinCount; ++i) {
        counts[i] = static_cast<float>(static_cast<double>(s.labHistogram[i].count));
        negative = negative || counts[i] < 0.0f;
        if (counts[i] != 0.0f) held.push_back(i);
    }
    if (negative) return sortLabMapReference(s);
    size_t from = 0;
    for (int i = 0; i < 1000; ++i) {
        while (from < held.size() && held[from] <= i) ++from;
        float best = counts[i];
        int winner = i;
        for (size_t k = from; k < held.size(); ++k) {
            const int j = held[k];
            if (counts[j] > best + 0.5f) {
                winner = j;
                best = counts[j];
            }
        }
        switchEntries(s, i, winner);
        std::swap(counts[i], counts[winner]);
        // The winner's place now holds what was at i: empty, it leaves the scan.
        if (winner != i && counts[winner] == 0.0f)
            held.erase(std::lower_bound(held.begin() + static_cast<ptrdiff_t>(from), held.end(), winner));
    }
}

}  // namespace pxe
