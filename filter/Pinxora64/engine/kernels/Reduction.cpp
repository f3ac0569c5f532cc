// Reduction to N colours: merge of bins along rays from white, then the farthest-first choice.
#include "engine/kernels/EngineKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pxe {

int countActiveBins(const PinxoraStateRecord& s) {
    for (int p = 1; p < kBinCount; ++p)
        if (!(static_cast<double>(s.labHistogram[p].count) > 0.0)) return p;
    return kBinCount;
}

static inline void relWhite(const LabMapEntry& e, const float w[3], float out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = e.lab[k] - w[k];
}

static inline float perp(const float a[3], const float b[3], float* t) {
    const float na = norme(a);
    const float diff[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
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

// A lighter tint is the kept colour on less paper: it adds its pixels, not its colour, so the
// colour found stays the one that was painted however many of its edges are merged into it.
void sommeLabCouleurs(PinxoraStateRecord& s, int keep, int gone) {
    LabMapEntry& k = s.labHistogram[keep];
    const LabMapEntry& g = s.labHistogram[gone];
    if (g.maxDistance > k.maxDistance) {
        for (int c = 0; c < 3; ++c) k.extreme[c] = g.extreme[c];
        k.maxDistance = g.maxDistance;
    }
    k.count = static_cast<double>(k.count) + static_cast<double>(g.count);
}

static void refreshRgb(PinxoraStateRecord& s, int n, const ColorConvert& convert) {
    for (int i = 0; i < n; ++i) {
        LabMapEntry& e = s.labHistogram[i];
        int16_t c[4] = {truncTo16(e.lab[0]), truncTo16(e.lab[1]), truncTo16(e.lab[2]), 0};
        if (convert) convert(3, 0, c);
        for (int k = 0; k < 3; ++k) e.rgb[k] = static_cast<float>(c[k]);
    }
}

// A bin is taken for a tint or an edge blend of more populous colours only while it holds less
// than this share of each of them; above it, it is a flat colour of the design in its own right.
constexpr double kMinorShare = 1.0 / 8.0;
// Edge blends are sought between the most populous bins only, which bounds the pass.
constexpr int kBlendAnchors = 64;
// Distance in RGB levels from the line between two colours within which a bin is their blend.
constexpr float kBlendReach = 6.0f;

// Anti-aliased edges between two flat colours give bins on the RGB segment between them. They
// are no colour of the design, but the farthest-first choice would prefer them to the colours
// they lie between; each goes to the nearer of its two ends.
static void absorbEdgeBlends(PinxoraStateRecord& s, int n) {
    const int anchors = std::min(n, kBlendAnchors);
    std::vector<char> gone(n, 0);
    for (int j = 0; j < n; ++j) {
        const LabMapEntry& e = s.labHistogram[j];
        const double cj = e.count;
        const float x[3] = {e.rgb[0], e.rgb[1], e.rgb[2]};
        int into = -1;
        for (int p = 0; p < anchors && into < 0; ++p) {
            if (p == j || gone[p] || !(cj < kMinorShare * static_cast<double>(s.labHistogram[p].count))) continue;
            const float a[3] = {s.labHistogram[p].rgb[0], s.labHistogram[p].rgb[1], s.labHistogram[p].rgb[2]};
            for (int q = p + 1; q < anchors; ++q) {
                if (q == j || gone[q] || !(cj < kMinorShare * static_cast<double>(s.labHistogram[q].count))) continue;
                const float d[3] = {s.labHistogram[q].rgb[0] - a[0], s.labHistogram[q].rgb[1] - a[1],
                                    s.labHistogram[q].rgb[2] - a[2]};
                const float dd = prodScal(d, d);
                if (!(dd > 0.0f)) continue;
                const float v[3] = {x[0] - a[0], x[1] - a[1], x[2] - a[2]};
                const float t = prodScal(v, d) / dd;
                if (!(t > 0.0f && t < 1.0f)) continue;
                const float r[3] = {v[0] - t * d[0], v[1] - t * d[1], v[2] - t * d[2]};
                if (norme(r) <= kBlendReach) {
                    into = t < 0.5f ? p : q;
                    break;
                }
            }
        }
        if (into < 0) continue;
        LabMapEntry& k = s.labHistogram[into];
        k.count = static_cast<double>(k.count) + cj;
        gone[j] = 1;
    }
    // Close the gaps, keeping the order of what stays.
    int to = 0;
    for (int j = 0; j < n; ++j) {
        if (gone[j]) {
            s.labHistogram[j].count = 0.0;
            continue;
        }
        switchEntries(s, to++, j);
    }
}

void flattenXYZ(PinxoraStateRecord& s, const ColorConvert& convert) {
    const int n = countActiveBins(s);
    s.colorCount = static_cast<int16_t>(std::min(n, 32767));
    s.colorTableCount = s.colorCount;

    // Working copies of what the pass reads, kept in step with the record's entries. `own` is
    // each bin's count before the pass: what it absorbs does not make it a bigger absorber.
    float w[3];
    whiteOf(s, w);
    std::vector<float> rel(static_cast<size_t>(n) * 3);
    std::vector<double> counts(n), own(n);
    auto load = [&](int p) {
        relWhite(s.labHistogram[p], w, &rel[3 * p]);
        counts[p] = s.labHistogram[p].count;
    };
    for (int p = 0; p < n; ++p) load(p), own[p] = counts[p];

    int k = 0;
    for (int i = 0; i < n - 1; ++i) {
        if (!(counts[i] > 0.0)) break;
        for (int j = i + 1; j < n;) {
            if (!(counts[j] > 0.0) || !(own[j] < kMinorShare * own[i])) {
                ++j;
                continue;
            }
            float t;
            const float d = perp(&rel[3 * i], &rel[3 * j], &t);
            if (11.312f * t > d) {
                ++k;
                sommeLabCouleurs(s, i, j);
                // zappe: empty the absorbed bin and move it behind the active ones.
                s.labHistogram[j].count = 0.0;
                switchEntries(s, j, n - k);
                std::swap(own[j], own[n - k]);
                load(i);
                load(j);
                if (n - k != j) load(n - k);
                continue;  // position j again: another bin was moved into it
            }
            ++j;
        }
    }
    absorbEdgeBlends(s, countActiveBins(s));
    const int n2 = countActiveBins(s);
    s.colorCount = static_cast<int16_t>(std::min(n2, 32767));
    s.colorTableCount = s.colorCount;
    refreshRgb(s, n2, convert);
}

// Farthest-first over the active bins that hold at least minCount pixels; best is the smallest
// distance of the winner to the colours already chosen (0 when none is left to choose).
static int farColor(const PinxoraStateRecord& s, int k, double minCount, float* bestOut) {
    const int n = std::clamp<int>(s.colorTableCount, 0, kBinCount);
    k = std::clamp(k, 0, kBinCount);
    float best = 0.0f;
    int result = 0;
    std::vector<float> chosen(static_cast<size_t>(k) * 3);
    for (int c = 0; c < k; ++c)
        for (int q = 0; q < 3; ++q) chosen[3 * c + q] = s.farthestTable[c].lab[q];
    for (int b = 0; b < n; ++b) {
        if (static_cast<double>(s.labHistogram[b].count) < minCount) continue;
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
    if (bestOut) *bestOut = best;
    return result;
}

int getLabFarColor(const PinxoraStateRecord& s, int k) { return farColor(s, k, 0.0, nullptr); }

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

// Lab distance within which bins are shades of one colour (one bin's width).
constexpr float kShadeReach = 16.0f;

// The farthest-first choice leans to the outermost shade of a colour; the colour is its most
// populous shade close by that is not chosen yet.
static int representative(const PinxoraStateRecord& s, int k, int bin) {
    const int n = std::clamp<int>(s.colorTableCount, 0, kBinCount);
    if (bin < 0 || bin >= n) return bin;
    const LabMapEntry& e = s.labHistogram[bin];
    int result = bin;
    double most = e.count;
    for (int b = 0; b < n; ++b) {
        const LabMapEntry& o = s.labHistogram[b];
        if (!(static_cast<double>(o.count) > most)) continue;
        const float d[3] = {o.lab[0] - e.lab[0], o.lab[1] - e.lab[1], o.lab[2] - e.lab[2]};
        if (!(norme(d) <= kShadeReach)) continue;
        bool taken = false;
        for (int c = 0; c < k && !taken; ++c) {
            const float dc[3] = {o.lab[0] - s.farthestTable[c].lab[0], o.lab[1] - s.farthestTable[c].lab[1],
                                 o.lab[2] - s.farthestTable[c].lab[2]};
            taken = norme(dc) == 0.0f;
        }
        if (taken) continue;
        result = b;
        most = o.count;
    }
    return result;
}

// Share of the pixels below which a bin is a speck rather than a colour of the design.
constexpr double kSpeckShare = 1.0 / 1000.0;

int chooseFoundColors(PinxoraStateRecord& s, int n) {
    n = std::clamp(n, 1, kMaxColors);
    // Bins that are a colour of the design are chosen before the specks left over from edges
    // where three colours meet: however far they lie, they come only when the colours run out.
    double total = 0.0;
    for (int b = 0; b < std::clamp<int>(s.colorTableCount, 0, kBinCount); ++b) total += s.labHistogram[b].count;
    const double floor = total * kSpeckShare;
    for (int k = 0; k < n; ++k) {
        float best = 0.0f;
        int bin = farColor(s, k, floor, &best);
        if (!(best > 0.0f)) bin = farColor(s, k, 0.0, nullptr);
        copyToTemp(s, k, representative(s, k, bin));
    }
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
