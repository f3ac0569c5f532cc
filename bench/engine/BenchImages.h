// The three designs the engine is measured on, 3508 x 3508, generated pixel by pixel (any
// part can be made alone, so tests use strips of the same images): a flat 8-colour design
// with anti-aliased edges, a photo-like image, and a noisy scan of the flat design.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace benchimages {

constexpr int kSide = 3508;
enum Kind { Flat = 0, Photo = 1, Noisy = 2 };
inline const char* kindName(int k) { return k == Flat ? "flat8" : k == Photo ? "photo" : "noisy"; }

inline int regionAt(double x, double y) {
    const double cx[3] = {900, 2400, 1700}, cy[3] = {1000, 1300, 2600}, r[3] = {600, 500, 700};
    for (int i = 0; i < 3; ++i)
        if ((x - cx[i]) * (x - cx[i]) + (y - cy[i]) * (y - cy[i]) < r[i] * r[i]) return 1 + i;
    const double band = std::fmod(x * 0.6 + y * 0.8 + 20 * std::sin(y / 90.0), 700.0);
    return band < 120 ? 4 : band < 200 ? 5 : band < 260 ? 6 : (std::fmod(x + y, 1500.0) < 40 ? 7 : 0);
}

// A fixed pseudo-random value in [0, 1) for (x, y, salt).
inline double hash01(uint32_t x, uint32_t y, uint32_t salt) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h / 4294967296.0;
}

inline void pixel(int kind, int x, int y, uint8_t out[3]) {
    static const uint8_t palette[8][3] = {{246, 241, 228}, {196, 38, 52},  {28, 84, 160}, {240, 180, 30},
                                          {34, 120, 72},   {110, 60, 140}, {20, 20, 24},  {230, 120, 150}};
    double c[3] = {0, 0, 0};
    if (kind == Photo) {
        const double u = x / double(kSide), v = y / double(kSide);
        c[0] = 128 + 90 * std::sin(6.1 * u + 2.0 * v) * std::cos(3.3 * v);
        c[1] = 120 + 80 * std::sin(4.7 * v + 1.3) * std::cos(5.1 * u * v + 0.4);
        c[2] = 110 + 100 * std::cos(2.9 * u - 3.7 * v);
        const double grain = std::floor(hash01(x, y, 1) * 9) - 4;
        for (auto& k : c) k += grain;
    } else {
        const int r0 = regionAt(x + 0.5, y + 0.5);
        const bool edge = regionAt(x, y) != r0 || regionAt(x + 1, y + 1) != r0 || regionAt(x + 1, y) != r0 ||
                          regionAt(x, y + 1) != r0;
        if (!edge) {
            for (int k = 0; k < 3; ++k) c[k] = palette[r0][k];
        } else {
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const int r = regionAt(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                    for (int k = 0; k < 3; ++k) c[k] += palette[r][k] / 16.0;
                }
        }
        if (kind == Noisy) {
            const double paper = 6.0 * std::sin(x * 0.05) * std::sin(y * 0.043);
            for (int k = 0; k < 3; ++k) {
                // Roughly normal noise (sum of four uniforms), sigma about 11.
                double n = 0;
                for (int q = 0; q < 4; ++q) n += hash01(x, y, 10 + 4 * k + q);
                c[k] += (n - 2.0) * 19.0 + paper;
            }
        }
    }
    for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::clamp(c[k], 0.0, 255.0));
}

}  // namespace benchimages
