// Reduction to N colours: merge of bins along rays from white, then the farthest-first choice.
#include "EngineKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pxe {

// Shrinks the record's Lab histogram and picks N colours from it. flattenXYZ folds bins near the
// ray from white through an earlier bin into that bin, packs the survivors in front and refreshes
// their RGB. chooseFoundColors then searches the bins counted by colorTableCount, filling
// farthestTable and from it foundColors. The active bins end at the first non-positive count; bin
// 0 is not tested, so the count is at least 1.
int countActiveBins(const PinxoraStateRecord& s) {
    for (int p = 1; p < kBinCount; ++p)
        if (!(static_cast<double>(s.labHistogram[p].count) > 0.0)) return p;
    return kBinCount;
}

static inline void relWhite(const LabMapEntry& e, const float w[3], float out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = e.lab[k] - w[k];
}

// t is the share of a's length by which b's projection falls short of a, towards white; the result
// is b's distance from the line through white and a. For a = (-50, 0, 0) and b = (-25, 5, 0) they
// are 0.5 and 5.
static inline float perp(const float a[3], const float b[3], float* t) {
    const float na = norme(a);
    const float diff[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    // A bin at white has no ray and would divide by zero. It and pairs too far apart get values
    // that fail the merge test: 11.312 * 0.001 is far below 100000.
    if (na == 0.0f || norme(diff) > 147.22f) {
        *t = 0.001f;
        return 100000.0f;
    }
    *t = 1.0f - prodScal(a, b) / (na * na);
    float x[3];
    prodVect(a, b, x);
    return norme(x) / na;
}

static void whiteOf(const PinxoraStateRecord& s, float w[3]) {
    for (int k = 0; k < 3; ++k) w[k] = static_cast<float>(static_cast<int16_t>(s.referenceLab[k]));
}

float XYZPerpDistance(const PinxoraStateRecord& s, int i, int j, float* t) {
    float w[3], a[3], b[3];
    whiteOf(s, w);
    relWhite(s.labHistogram[i], w, a);
    relWhite(s.labHistogram[j], w, b);
    return perp(a, b, t);
}

// Count-weighted mean: counts 3 and 1 with values 40 and 60 give 45. The counts must not sum to
// zero, and the caller has to empty the absorbed entry.
void sommeLabCouleurs(PinxoraStateRecord& s, int keep, int gone) {
    LabMapEntry& k = s.labHistogram[keep];
    const LabMapEntry& g = s.labHistogram[gone];
    const double ck = k.count, cg = g.count;
    for (int c = 0; c < 3; ++c)
        k.lab[c] = static_cast<float>((static_cast<double>(k.lab[c]) * ck + static_cast<double>(g.lab[c]) * cg) / (ck + cg));
    if (g.maxDistance > k.maxDistance) {
        for (int c = 0; c < 3; ++c) k.extreme[c] = g.extreme[c];
        k.maxDistance = g.maxDistance;
    }
    k.count = ck + cg;
}

static void refreshRgb(PinxoraStateRecord& s, int n, const ColorConvert& convert) {
    for (int i = 0; i < n; ++i) {
        LabMapEntry& e = s.labHistogram[i];
        int16_t c[4] = {truncTo16(e.lab[0]), truncTo16(e.lab[1]), truncTo16(e.lab[2]), 0};
        if (convert) convert(3, 0, c);
        for (int k = 0; k < 3; ++k) e.rgb[k] = static_cast<float>(c[k]);
    }
}

void flattenXYZ(PinxoraStateRecord& s, const ColorConvert& convert) {
    const int n = countActiveBins(s);
    s.colorCount = static_cast<int16_t>(std::min(n, 32767));
    s.colorTableCount = s.colorCount;

    // Working copies of what the pass reads, kept in step with the record's entries.
    float w[3];
    whiteOf(s, w);
    std::vector<float> rel(static_cast<size_t>(n) * 3);
    std::vector<double> counts(n);
    auto load = [&](int p) {
        relWhite(s.labHistogram[p], w, &rel[3 * p]);
        counts[p] = s.labHistogram[p].count;
    };
    for (int p = 0; p < n; ++p) load(p);

    int k = 0;
    for (int i = 0; i < n - 1; ++i) {
        if (!(counts[i] > 0.0)) break;
        for (int j = i + 1; j < n;) {
            if (!(counts[j] > 0.0)) {
                ++j;
                continue;
            }
            float t;
            const float d = perp(&rel[3 * i], &rel[3 * j], &t);
            // The tolerance widens towards white: at t = 0.5 a bin less than about 5.66 off the
            // ray merges. A bin level with bin i or farther out has t <= 0 and stays.
            if (11.312f * t > d) {
                ++k;
                sommeLabCouleurs(s, i, j);
                // zappe: empty the absorbed bin and move it behind the active ones.
                s.labHistogram[j].count = 0.0;
                switchEntries(s, j, n - k);
                // Bin i's mean has moved, so the following bins must be measured against its new
                // ray.
                load(i);
                load(j);
                if (n - k != j) load(n - k);
                continue;  // position j again: another bin was moved into it
            }
            ++j;
        }
    }
    const int n2 = countActiveBins(s);
    s.colorCount = static_cast<int16_t>(std::min(n2, 32767));
    s.colorTableCount = s.colorCount;
    refreshRgb(s, n2, convert);
}

// Each bin scores its distance to the nearest chosen colour; the highest score wins, the lowest
// index on a tie. With k = 0 all score 10000 and bin 0 wins; bins at 0, 10 and 60 on one axis are
// taken as 0, 60, 10. When no bin scores above 0, bin 0 is returned again.
int getLabFarColor(const PinxoraStateRecord& s, int k) {
    const int n = std::clamp<int>(s.colorTableCount, 0, kBinCount);
    k = std::clamp(k, 0, kBinCount);
    float best = 0.0f;
    int result = 0;
    std::vector<float> chosen(static_cast<size_t>(k) * 3);
    for (int c = 0; c < k; ++c)
        for (int q = 0; q < 3; ++q) chosen[3 * c + q] = s.farthestTable[c].lab[q];
    for (int b = 0; b < n; ++b) {
        const float lb[3] = {s.labHistogram[b].lab[0], s.labHistogram[b].lab[1], s.labHistogram[b].lab[2]};
        float m = 10000.0f;
        for (int c = 0; c < k; ++c) {
            const float d[3] = {chosen[3 * c] - lb[0], chosen[3 * c + 1] - lb[1], chosen[3 * c + 2] - lb[2]};
            const float e = norme(d);
            if (e < m) m = e;
        }
        if (m > best) {
            best = m;
            result = b;
        }
    }
    return result;
}

void copyToTemp(PinxoraStateRecord& s, int k, int bin) {
    LabMapEntry& dst = s.farthestTable[k];
    const le<double> keep = dst.count;
    std::memcpy(&dst, &s.labHistogram[bin], sizeof dst);
    dst.count = keep;
}

static uint16_t to8(float v) {
    const int i = static_cast<int>(std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f));
    return static_cast<uint16_t>(i);
}

int chooseFoundColors(PinxoraStateRecord& s, int n) {
    n = std::clamp(n, 1, kMaxColors);
    for (int k = 0; k < n; ++k) copyToTemp(s, k, getLabFarColor(s, k));
    // Set only after the loop, because getLabFarColor reads this count as the number of bins to
    // search.
    s.colorTableCount = static_cast<int16_t>(n);
    s.colorCount = static_cast<int16_t>(n);
    for (int i = 0; i < n; ++i) {
        const LabMapEntry& e = s.farthestTable[i];
        FoundColorEntry& f = s.foundColors[i];
        f.red = to8(e.rgb[0]);
        f.green = to8(e.rgb[1]);
        f.blue = to8(e.rgb[2]);
        for (int q = 0; q < 3; ++q) f.meanColor[q] = e.rgb[q];
        f.weight = e.maxDistance;
        f.mixFactor = e.ratio;
    }
    return n;
}

}  // namespace pxe
