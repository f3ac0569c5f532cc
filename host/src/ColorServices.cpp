#include "host/ColorServices.h"

#include <lcms2.h>
#include <foundation/Cpu.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace host::color {
namespace {

constexpr size_t kColors = size_t(1) << 24;
constexpr size_t kUnits = kColors / 16;

// The Lab-to-RGB table is laid out in Morton order (the bits of the three components interleaved,
// red highest): colours near one another in every component lie near one another in the
// table, so the colours of a region of an image (a base colour and its noise) share cache
// lines and pages, and a small image touches few pages. The low four bits are blue 0, green
// 0, red 0 and blue 1: a unit of 16 entries, the fill step, is 2 x 2 x 4 neighbouring colours.
struct Morton {
    uint32_t spread[256];  // bit i of v at bit 3i
    constexpr Morton() : spread() {
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t o = 0;
            for (int i = 0; i < 8; ++i) o |= ((v >> i) & 1u) << (3 * i);
            spread[v] = o;
        }
    }
};
constexpr Morton kMorton;

inline uint32_t tableIndex(uint32_t c0, uint32_t c1, uint32_t c2) {
    return kMorton.spread[c0] << 2 | kMorton.spread[c1] << 1 | kMorton.spread[c2];
}
// The components at a table index, packed 0xC0C1C2.
uint32_t colorAt(uint32_t index) {
    uint32_t c[3] = {0, 0, 0};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) c[k] |= ((index >> (3 * i + 2 - k)) & 1u) << i;
    return c[0] << 16 | c[1] << 8 | c[2];
}

// One lazily filled 2^24-entry table of 3-byte results, in memory mapped untouched and left
// in 4 KB pages: a picture's colours cost the pages they fill, not whole 2 MB pages (on a
// machine whose first touch of memory is slow that zeroing was most of a small run, and
// tens of MB of a big one), and in this layout a big picture's colours fill few pages.
class LazyTable {
public:
    using Fill = void (*)(cmsHTRANSFORM, const uint32_t colors[16], uint8_t* out16x3);

    LazyTable(Fill fill, cmsHTRANSFORM (*make)()) : fill_(fill), make_(make) {}

    const uint8_t* lookup(uint32_t c0, uint32_t c1, uint32_t c2) {
        const uint32_t index = tableIndex(c0, c1, c2), unit = index >> 4;
        if (!ready_.load(std::memory_order_acquire)) init();
        if (!((filled_[unit >> 6].load(std::memory_order_acquire) >> (unit & 63)) & 1)) build(unit);
        return &values_[static_cast<size_t>(index) * 3];
    }

private:
    static constexpr size_t kBytes = kColors * 3;

    // Out of the look-up's way: a look-up that finds its unit filled takes no frame.
    [[gnu::noinline, gnu::cold]] void init() {
        std::call_once(once_, [this] {
            void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            values_ = static_cast<uint8_t*>(p);
            filled_.reset(new std::atomic<uint64_t>[kUnits / 64]);
            for (size_t i = 0; i < kUnits / 64; ++i) filled_[i].store(0, std::memory_order_relaxed);
            transform_ = make_();
            ready_.store(true, std::memory_order_release);
        });
    }
    [[gnu::noinline, gnu::cold]] void build(uint32_t unit) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t bit = uint64_t{1} << (unit & 63);
        if (filled_[unit >> 6].load(std::memory_order_relaxed) & bit) return;
        // The unit's 16 indexes differ in their low four bits: bit 0 of the third, second and
        // first component, then bit 1 of the third.
        const uint32_t base = colorAt(unit << 4);
        uint32_t colors[16];
        for (uint32_t i = 0; i < 16; ++i)
            colors[i] = base | (i & 1) | (i & 2) << 7 | (i & 4) << 14 | (i & 8) >> 2;
        fill_(transform_, colors, &values_[static_cast<size_t>(unit) * 48]);
        filled_[unit >> 6].fetch_or(bit, std::memory_order_release);
    }

    Fill fill_;
    cmsHTRANSFORM (*make_)();
    std::once_flag once_;
    std::atomic<bool> ready_{false};
    uint8_t* values_ = nullptr;  // mapped for the life of the process
    std::unique_ptr<std::atomic<uint64_t>[]> filled_;  // one bit a unit
    cmsHTRANSFORM transform_ = nullptr;
    std::mutex mutex_;
};

cmsHPROFILE labProfile() { return cmsCreateLab4Profile(cmsD50_xyY()); }

cmsHTRANSFORM makeRgbToLab() {
    cmsHPROFILE s = cmsCreate_sRGBProfile(), l = labProfile();
    cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_8, l, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCloseProfile(s);
    cmsCloseProfile(l);
    return t;
}
cmsHTRANSFORM makeLabToRgb() {
    cmsHPROFILE s = cmsCreate_sRGBProfile(), l = labProfile();
    cmsHTRANSFORM t = cmsCreateTransform(l, TYPE_Lab_DBL, s, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCloseProfile(s);
    cmsCloseProfile(l);
    return t;
}

uint8_t clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The transform's answer in the host's 8-bit Lab.
void labTo8(const cmsCIELab& lab, uint8_t out[3]) {
    out[0] = clamp8(lab.L * 255.0 / 100.0);
    out[1] = clamp8(lab.a + 128.0);
    out[2] = clamp8(lab.b + 128.0);
}

// sRGB to Lab D50 in closed form: the profile's own curve and colorants, then the CIE
// formulas. It differs from the transform only by the transform's single-precision stages
// (far below a thousandth of a level), so a value whose rounding it could change (within
// kTie of a half level) is left to the transform. All 2^24 colours give the transform's
// bytes; the engine benchmark checks every one.
//
// Computed for each colour asked rather than kept in a table: a plug-in asks each colour of
// a picture once, and a table of 2^24 answers is a cache miss (and tens of MB) where these
// few dozen operations are not.
typedef double V4 __attribute__((vector_size(32)));
typedef int64_t M4 __attribute__((vector_size(32)));

struct ClosedRgbToLab {
    // Each sample's part of X, Y and Z (relative to the D50 white) and a fourth lane that
    // keeps the vector's last value harmless: XYZ = red[r] + green[g] + blue[b].
    V4 red[256], green[256], blue[256];
    // A first guess of t^(-1/3) in each 128th of the binades from 2^-7 to 2: within 0.3 %,
    // so two Newton steps leave it within 1e-9.
    double guess[8 * 128];
    bool ok = false;
    static constexpr double kTie = 1.0 / 4096.0;

    ClosedRgbToLab() {
        cmsHPROFILE s = cmsCreate_sRGBProfile();
        const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        const cmsCIEXYZ* white = cmsD50_XYZ();
        double m[3][3] = {};  // XYZ = m * linear RGB
        ok = s != nullptr;
        for (int k = 0; k < 3 && ok; ++k) {
            const auto* c = static_cast<const cmsCIEXYZ*>(cmsReadTag(s, tags[k]));
            if (!c) {
                ok = false;
                break;
            }
            m[0][k] = c->X / white->X;
            m[1][k] = c->Y / white->Y;
            m[2][k] = c->Z / white->Z;
        }
        if (s) cmsCloseProfile(s);
        for (int v = 0; v < 256; ++v) {
            // The sRGB curve as the profile states it (parametric type 4).
            const double x = v / 255.0;
            const double l = x >= 0.04045 ? std::pow(x / 1.055 + 0.055 / 1.055, 2.4) : x / 12.92;
            red[v] = V4{m[0][0] * l, m[1][0] * l, m[2][0] * l, 1.0};
            green[v] = V4{m[0][1] * l, m[1][1] * l, m[2][1] * l, 0.0};
            blue[v] = V4{m[0][2] * l, m[1][2] * l, m[2][2] * l, 0.0};
        }
        for (int e = 0; e < 8; ++e)
            for (int j = 0; j < 128; ++j) {
                const double lo = std::ldexp(1.0 + j / 128.0, e - 7), hi = std::ldexp(1.0 + (j + 1) / 128.0, e - 7);
                guess[e * 128 + j] = 2.0 / (std::cbrt(lo) + std::cbrt(hi));
            }
    }
    double guessFor(double t) const {
        uint64_t bits;
        std::memcpy(&bits, &t, sizeof bits);
        const int64_t i = static_cast<int64_t>(bits >> 45) - int64_t{(1023 - 7) << 7};  // exponent and 7 bits
        return guess[i < 0 ? 0 : i > 8 * 128 - 1 ? 8 * 128 - 1 : i];
    }
    // The Lab of one colour; false when a value lies too near a rounding step to be trusted.
    bool convert(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]) const;
};

// f of the CIE Lab formulas: above 216/24389, t^(1/3) = t * y^2 for y = t^(-1/3) refined by
// Newton steps that need no division. floor for the Lab range (far above -1024) without a
// library call or a branch (which way it goes is a coin toss): the nearest integer by adding
// 2^52, one less where that rounded up; the same integer as truncating the positive v + 1024.
// Every value takes the same operations in the same order on any path, and no step may fuse
// a multiply and an add (neither target enables FMA), so each path gives the same doubles.
__attribute__((always_inline)) inline bool closedOne(const ClosedRgbToLab& c, uint8_t r, uint8_t g, uint8_t b,
                                                     uint8_t out[3]) {
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0, kTie = ClosedRgbToLab::kTie;
    constexpr double two52 = 4503599627370496.0;
    const V4 t = (c.red[r] + c.green[g]) + c.blue[b];
    V4 y = {c.guessFor(t[0]), c.guessFor(t[1]), c.guessFor(t[2]), 1.0};
    for (int n = 0; n < 2; ++n) y = y * (4.0 - t * y * y * y) * (1.0 / 3.0);
    const V4 f = t > e ? t * y * y : (k * t + 16.0) / 116.0;
    const V4 p = {f[1], f[0], f[1], 0.0}, q = {16.0 / 116.0, f[1], f[2], 0.0};
    const V4 x = (p - q) * V4{116.0 * 255.0 / 100.0, 500.0, 200.0, 0.0} + V4{0.0, 128.0, 128.0, 0.0};  // L a b
    const V4 v = x + 1024.0, h = (x + 0.5) + 1024.0;
    V4 fv = (v + two52) - two52, fh = (h + two52) - two52;
    fv = fv > v ? fv - 1.0 : fv;
    fh = fh > h ? fh - 1.0 : fh;
    V4 d = (x - (fv - 1024.0)) - 0.5, level = fh - 1024.0;  // the fraction less one half, and the nearest level
    d = d < 0.0 ? -d : d;
    const M4 tie = d < kTie;
    level = level < 0.0 ? V4{} : level;
    level = level > 255.0 ? V4{} + 255.0 : level;
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(static_cast<int>(level[i]));
    return !(tie[0] || tie[1] || tie[2]);
}

__attribute__((target("avx2"))) bool closedOneAvx2(const ClosedRgbToLab& c, uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]) {
    return closedOne(c, r, g, b, out);
}
bool closedOnePlain(const ClosedRgbToLab& c, uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]) {
    return closedOne(c, r, g, b, out);
}

bool ClosedRgbToLab::convert(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]) const {
    return fdn::hasAvx2() ? closedOneAvx2(*this, r, g, b, out) : closedOnePlain(*this, r, g, b, out);
}

const ClosedRgbToLab& closedRgbToLab() {
    static const ClosedRgbToLab c;
    return c;
}

// The host's RGB to Lab: the closed form, the transform where it cannot be trusted, and white
// the reference of every distance, exact by definition.
void rgbToLab8(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]) {
    if (r == 255 && g == 255 && b == 255) {
        out[0] = 255, out[1] = 128, out[2] = 128;
        return;
    }
    const ClosedRgbToLab& closed = closedRgbToLab();
    if (closed.ok && closed.convert(r, g, b, out)) return;
    // Without a cache the transform may be shared by threads.
    static const cmsHTRANSFORM transform = makeRgbToLab();
    const uint8_t in[3] = {r, g, b};
    cmsCIELab lab;
    cmsDoTransform(transform, in, &lab, 1);
    labTo8(lab, out);
}

void fillLabToRgb(cmsHTRANSFORM t, const uint32_t colors[16], uint8_t* out) {
    cmsCIELab in[16];
    for (int i = 0; i < 16; ++i) {
        const uint32_t c = colors[i];
        in[i].L = ((c >> 16) & 0xff) * 100.0 / 255.0;
        in[i].a = static_cast<double>((c >> 8) & 0xff) - 128.0;
        in[i].b = static_cast<double>(c & 0xff) - 128.0;
    }
    double rgb[48];
    cmsDoTransform(t, in, rgb, 16);
    for (int i = 0; i < 48; ++i) out[i] = clamp8(rgb[i] * 255.0);
    for (int i = 0; i < 16; ++i)
        if (colors[i] == 0xff8080) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = 255;  // Lab (255, 128, 128) is white
}

LazyTable& labRgb() {
    static LazyTable t(fillLabToRgb, makeLabToRgb);
    return t;
}

int16_t clampC(int v, int lo, int hi) { return static_cast<int16_t>(std::clamp(v, lo, hi)); }

// ---- closed forms ----
void hsbToRgb(int h, int s, int v, int rgb[3]) {
    const double H = (h % 360) / 60.0, S = s / 255.0, V = v / 255.0;
    const int i = static_cast<int>(std::floor(H)) % 6;
    const double f = H - std::floor(H);
    const double p = V * (1 - S), q = V * (1 - S * f), t = V * (1 - S * (1 - f));
    double r, g, b;
    switch (i) {
    case 0: r = V; g = t; b = p; break;
    case 1: r = q; g = V; b = p; break;
    case 2: r = p; g = V; b = t; break;
    case 3: r = p; g = q; b = V; break;
    case 4: r = t; g = p; b = V; break;
    default: r = V; g = p; b = q; break;
    }
    rgb[0] = clamp8(r * 255);
    rgb[1] = clamp8(g * 255);
    rgb[2] = clamp8(b * 255);
}

double hueOf(int r, int g, int b, int mx, int mn) {
    if (mx == mn) return 0;
    const double d = mx - mn;
    double h;
    if (mx == r) h = (g - b) / d;
    else if (mx == g) h = 2 + (b - r) / d;
    else h = 4 + (r - g) / d;
    h *= 60;
    if (h < 0) h += 360;
    return h;
}

void rgbToHsb(int r, int g, int b, int16_t out[3]) {
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    out[0] = static_cast<int16_t>(std::lround(hueOf(r, g, b, mx, mn)) % 360);
    out[1] = static_cast<int16_t>(mx == 0 ? 0 : std::lround((mx - mn) * 255.0 / mx));
    out[2] = static_cast<int16_t>(mx);
}

void hslToRgb(int h, int s, int l, int rgb[3]) {
    const double S = s / 255.0, L = l / 255.0;
    const double C = (1 - std::fabs(2 * L - 1)) * S;
    const double H = (h % 360) / 60.0;
    const double X = C * (1 - std::fabs(std::fmod(H, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(H) % 6) {
    case 0: r = C; g = X; break;
    case 1: r = X; g = C; break;
    case 2: g = C; b = X; break;
    case 3: g = X; b = C; break;
    case 4: r = X; b = C; break;
    default: r = C; b = X; break;
    }
    const double m = L - C / 2;
    rgb[0] = clamp8((r + m) * 255);
    rgb[1] = clamp8((g + m) * 255);
    rgb[2] = clamp8((b + m) * 255);
}

void rgbToHsl(int r, int g, int b, int16_t out[3]) {
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double L = (mx + mn) / 510.0;
    const double d = (mx - mn) / 255.0;
    const double S = d == 0 ? 0 : d / (1 - std::fabs(2 * L - 1));
    out[0] = static_cast<int16_t>(std::lround(hueOf(r, g, b, mx, mn)) % 360);
    out[1] = clamp8(S * 255);
    out[2] = clamp8(L * 255);
}

// CMYK with full grey replacement: K carries the darkness, the inks the hue. 255 = no ink.
void cmykToRgb(int c, int m, int y, int k, int rgb[3]) {
    rgb[0] = clamp8(c * k / 255.0);
    rgb[1] = clamp8(m * k / 255.0);
    rgb[2] = clamp8(y * k / 255.0);
}
void rgbToCmyk(int r, int g, int b, int16_t out[4]) {
    const int mx = std::max({r, g, b});
    if (mx == 0) {
        out[0] = out[1] = out[2] = 255;
        out[3] = 0;
        return;
    }
    out[0] = clamp8(r * 255.0 / mx);
    out[1] = clamp8(g * 255.0 / mx);
    out[2] = clamp8(b * 255.0 / mx);
    out[3] = static_cast<int16_t>(mx);
}

void xyzToRgb(int x, int y, int z, int rgb[3]) {
    cmsCIEXYZ xyz{x / 255.0 * cmsD50_XYZ()->X, y / 255.0, z / 255.0 * cmsD50_XYZ()->Z};
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    uint8_t out[3];
    labToRgb(clamp8(lab.L * 255 / 100), clamp8(lab.a + 128), clamp8(lab.b + 128), out);
    for (int i = 0; i < 3; ++i) rgb[i] = out[i];
}
void rgbToXyz(int r, int g, int b, int16_t out[3]) {
    static cmsHTRANSFORM t = [] {
        cmsHPROFILE s = cmsCreate_sRGBProfile(), x = cmsCreateXYZProfile();
        cmsHTRANSFORM tt = cmsCreateTransform(s, TYPE_RGB_8, x, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        cmsCloseProfile(s);
        cmsCloseProfile(x);
        return tt;
    }();
    const uint8_t in[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    cmsCIEXYZ xyz;
    cmsDoTransform(t, in, &xyz, 1);
    // X and Z relative to the D50 white, so white is (255, 255, 255).
    out[0] = clamp8(xyz.X / cmsD50_XYZ()->X * 255);
    out[1] = clamp8(xyz.Y * 255);
    out[2] = clamp8(xyz.Z / cmsD50_XYZ()->Z * 255);
}

}  // namespace

void rgbToLab(uint8_t r, uint8_t g, uint8_t b, uint8_t lab[3]) { rgbToLab8(r, g, b, lab); }

void rgbToLabByTransform(uint8_t r, uint8_t g, uint8_t b, uint8_t lab[3]) {
    static std::mutex m;
    static cmsHTRANSFORM t = makeRgbToLab();
    const std::lock_guard<std::mutex> lock(m);
    const uint8_t in[3] = {r, g, b};
    cmsCIELab v;
    cmsDoTransform(t, in, &v, 1);
    labTo8(v, lab);
    if (r == 255 && g == 255 && b == 255) lab[0] = 255, lab[1] = 128, lab[2] = 128;
}

void labToRgbByTransform(uint8_t l, uint8_t a, uint8_t b, uint8_t rgb[3]) {
    static std::mutex m;
    static cmsHTRANSFORM t = makeLabToRgb();
    const std::lock_guard<std::mutex> lock(m);
    const cmsCIELab in{l * 100.0 / 255.0, static_cast<double>(a) - 128.0, static_cast<double>(b) - 128.0};
    double v[3];
    cmsDoTransform(t, &in, v, 1);
    for (int i = 0; i < 3; ++i) rgb[i] = clamp8(v[i] * 255.0);
    if (l == 255 && a == 128 && b == 128) rgb[0] = rgb[1] = rgb[2] = 255;
}

void labToRgb(uint8_t l, uint8_t a, uint8_t b, uint8_t rgb[3]) {
    const uint8_t* v = labRgb().lookup(l, a, b);
    rgb[0] = v[0];
    rgb[1] = v[1];
    rgb[2] = v[2];
}

namespace {
[[gnu::noinline]] OSErr convertGeneral(int16_t src, int16_t dst, int16_t c[4]);
}

OSErr convert(int16_t src, int16_t dst, int16_t c[4]) {
    // A plug-in's per-pixel questions, answered as the general path answers them but without
    // its frame.
    const auto u8 = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
    if (src == plugIncolorServicesRGBSpace && dst == plugIncolorServicesLabSpace) {
        uint8_t v[3];
        rgbToLab8(static_cast<uint8_t>(u8(c[0])), static_cast<uint8_t>(u8(c[1])), static_cast<uint8_t>(u8(c[2])), v);
        c[0] = v[0], c[1] = v[1], c[2] = v[2], c[3] = 0;
        return noErr;
    }
    if (src == plugIncolorServicesLabSpace && dst == plugIncolorServicesRGBSpace) {
        const uint8_t* v = labRgb().lookup(u8(c[0]), u8(c[1]), u8(c[2]));
        c[0] = v[0], c[1] = v[1], c[2] = v[2], c[3] = 0;
        return noErr;
    }
    return convertGeneral(src, dst, c);
}

namespace {
OSErr convertGeneral(int16_t src, int16_t dst, int16_t c[4]) {
    if (src < 0 || src > 6 || dst < 0 || dst > 6) return paramErr;
    if (src == dst) {
        // Same space: only the ranges are enforced.
        if (src == plugIncolorServicesHSBSpace || src == plugIncolorServicesHSLSpace) {
            c[0] = clampC(((c[0] % 360) + 360) % 360, 0, 359);
            c[1] = clampC(c[1], 0, 255);
            c[2] = clampC(c[2], 0, 255);
        } else {
            for (int i = 0; i < 4; ++i) c[i] = clampC(c[i], 0, 255);
        }
        return noErr;
    }
    int rgb[3];
    const int a = c[0], b = c[1], d = c[2], e = c[3];
    auto u = [](int v) { return std::clamp(v, 0, 255); };
    switch (src) {
    case plugIncolorServicesRGBSpace: rgb[0] = u(a); rgb[1] = u(b); rgb[2] = u(d); break;
    case plugIncolorServicesHSBSpace: hsbToRgb(((a % 360) + 360) % 360, u(b), u(d), rgb); break;
    case plugIncolorServicesHSLSpace: hslToRgb(((a % 360) + 360) % 360, u(b), u(d), rgb); break;
    case plugIncolorServicesCMYKSpace: cmykToRgb(u(a), u(b), u(d), u(e), rgb); break;
    case plugIncolorServicesGraySpace: rgb[0] = rgb[1] = rgb[2] = u(a); break;
    case plugIncolorServicesXYZSpace: xyzToRgb(u(a), u(b), u(d), rgb); break;
    case plugIncolorServicesLabSpace: {
        uint8_t o[3];
        labToRgb(static_cast<uint8_t>(u(a)), static_cast<uint8_t>(u(b)), static_cast<uint8_t>(u(d)), o);
        rgb[0] = o[0];
        rgb[1] = o[1];
        rgb[2] = o[2];
        break;
    }
    }
    int16_t out[4] = {0, 0, 0, 0};
    switch (dst) {
    case plugIncolorServicesRGBSpace: out[0] = rgb[0]; out[1] = rgb[1]; out[2] = rgb[2]; break;
    case plugIncolorServicesHSBSpace: rgbToHsb(rgb[0], rgb[1], rgb[2], out); break;
    case plugIncolorServicesHSLSpace: rgbToHsl(rgb[0], rgb[1], rgb[2], out); break;
    case plugIncolorServicesCMYKSpace: rgbToCmyk(rgb[0], rgb[1], rgb[2], out); break;
    case plugIncolorServicesGraySpace:
        out[0] = clamp8(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]);
        break;
    case plugIncolorServicesXYZSpace: rgbToXyz(rgb[0], rgb[1], rgb[2], out); break;
    case plugIncolorServicesLabSpace: {
        uint8_t o[3];
        rgbToLab(static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2]), o);
        out[0] = o[0];
        out[1] = o[1];
        out[2] = o[2];
        break;
    }
    }
    std::memcpy(c, out, sizeof out);
    return noErr;
}
}  // namespace

}  // namespace host::color
