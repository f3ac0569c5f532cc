// A sample at one depth as 0..1 and back, inline for the loops over rows: the one
// implementation behind sampleToUnit and unitToSample.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host {

inline const std::array<double, 256> kUnit8 = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = i / 255.0;
    return t;
}();

// A float sample as the host works with it: NaN as 0, an infinity as the largest float of its
// sign, a denormal as 0. Every float read from a plane comes through here, so the blends,
// the resampling and the writers never see a value that is not finite.
inline double cleanFloat(float f) {
    if (std::isnormal(f)) return f;
    if (std::isinf(f)) return f > 0 ? FLT_MAX : -FLT_MAX;
    return 0.0;  // NaN, zero, denormal
}

// Sample x of the row: 8 bits over 255, 16 bits over 32768, 32 bits the float as stored
// (cleaned).
template <int Depth>
inline double unitAt(const uint8_t* row, int32_t x) {
    if constexpr (Depth == 8) {
        return kUnit8[row[x]];
    } else if constexpr (Depth == 16) {
        uint16_t v;
        std::memcpy(&v, row + static_cast<size_t>(x) * 2, 2);
        return v / 32768.0;
    } else {
        float f;
        std::memcpy(&f, row + static_cast<size_t>(x) * 4, 4);
        return cleanFloat(f);
    }
}

// An alpha sample, within 0..1.
template <int Depth>
inline double alphaAt(const uint8_t* row, int32_t x) {
    if constexpr (Depth == 32) return std::clamp(unitAt<32>(row, x), 0.0, 1.0);
    else return unitAt<Depth>(row, x);
}

// v stored as sample x of the row: integers clamped to 0..1 and rounded half up, NaN as 0;
// floats as they are, within the finite floats, NaN as 0.
template <int Depth>
inline void storeUnit(uint8_t* row, int32_t x, double v) {
    if constexpr (Depth == 32) {
        // Finite as it was read: a blend of the largest floats lands past them.
        const float f = v == v ? static_cast<float>(std::clamp(v, -double(FLT_MAX), double(FLT_MAX))) : 0.0f;
        std::memcpy(row + static_cast<size_t>(x) * 4, &f, 4);
    } else {
        double scaled = std::clamp(v, 0.0, 1.0) * (Depth == 8 ? 255.0 : 32768.0);
        scaled = scaled == scaled ? scaled : 0.0;
        const int32_t whole = static_cast<int32_t>(scaled);
        const int32_t rounded = whole + (scaled - static_cast<double>(whole) >= 0.5 ? 1 : 0);
        if constexpr (Depth == 8) {
            row[x] = static_cast<uint8_t>(rounded);
        } else {
            const uint16_t s = static_cast<uint16_t>(rounded);
            std::memcpy(row + static_cast<size_t>(x) * 2, &s, 2);
        }
    }
}

}  // namespace host
