// A visible found colour of the given 8-bit components, every other field zero.
#pragma once

#include "PinxoraData.h"

#include <cstring>

namespace pxtest {

inline FoundColorEntry color(int r, int g, int b) {
    FoundColorEntry f;
    std::memset(&f, 0, sizeof f);
    f.red = static_cast<uint16_t>(r), f.green = static_cast<uint16_t>(g), f.blue = static_cast<uint16_t>(b);
    f.visible = 1;
    return f;
}

}  // namespace pxtest
