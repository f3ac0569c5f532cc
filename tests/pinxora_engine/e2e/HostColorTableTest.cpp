// The host's RGB-to-Lab conversion, which the one-layer read relies on for every colour, gives the
// colour transform's own bytes. It is computed in closed form and hands values near a
// rounding step to the transform; the engine benchmark checks all 2^24 colours, this test a
// spread of them (every 4099th colour, plus the greys and the corners of the cube).
#include <host/ColorServices.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

void expectSame(uint32_t c) {
    const uint8_t r = static_cast<uint8_t>(c >> 16), g = static_cast<uint8_t>(c >> 8), b = static_cast<uint8_t>(c);
    uint8_t served[3], transform[3];
    host::color::rgbToLab(r, g, b, served);
    host::color::rgbToLabByTransform(r, g, b, transform);
    ASSERT_EQ(0, std::memcmp(served, transform, 3)) << "colour " << int(r) << "," << int(g) << "," << int(b) << ": served "
                                                   << int(served[0]) << "," << int(served[1]) << "," << int(served[2])
                                                   << " transform " << int(transform[0]) << "," << int(transform[1])
                                                   << "," << int(transform[2]);
}

TEST(HostColorTable, GivesTheTransformsBytes) {
    for (uint32_t c = 0; c < (1u << 24); c += 4099) expectSame(c);
    for (uint32_t v = 0; v < 256; ++v) expectSame(v << 16 | v << 8 | v);
    for (uint32_t corner : {0x000000u, 0xff0000u, 0x00ff00u, 0x0000ffu, 0xffff00u, 0xff00ffu, 0x00ffffu, 0xffffffu})
        expectSame(corner);
    uint8_t white[3];
    host::color::rgbToLab(255, 255, 255, white);
    EXPECT_EQ(255, white[0]);
    EXPECT_EQ(128, white[1]);
    EXPECT_EQ(128, white[2]);
}

}  // namespace
