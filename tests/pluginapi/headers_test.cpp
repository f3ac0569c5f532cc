// The interface headers compile as C++20 and as C11 (headers_c11.c, same flags), and the
// helpers behave as the plug-ins rely on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include <pluginapi/PluginAPI.h>
#include <pisupport/Support.h>

extern "C" int pluginapi_c11_probe(void);

TEST(PluginApiHeaders, LayoutSeenAlikeFromCAndCpp) {
    EXPECT_EQ(pluginapi_c11_probe(), 1);
    static_assert(sizeof(ColorServicesInfo) == 56);
    static_assert(offsetof(ColorServicesInfo, colorComponents) == 32);
    // The about record carries the basic suite as its second field.
    static_assert(offsetof(AboutRecord, sSPBasic) == sizeof(void*));
    EXPECT_EQ(PIFourCC('t', 'g', 'l', 'y'), 0x74676c79u);
}

namespace {
int16_t gSeen[4];
OSErr fakeServices(ColorServicesInfo* info) {
    std::memcpy(gSeen, info->colorComponents, sizeof gSeen);
    if (info->infoSize != 56 || info->selector != plugIncolorServicesConvertColor) return paramErr;
    if (info->sourceSpace == 99) return paramErr;
    for (auto& c : info->colorComponents) c = static_cast<int16_t>(c + 1);
    return noErr;
}
}  // namespace

TEST(PluginApiSupport, ConvertColorCopiesBackOnlyOnSuccess) {
    int16_t c[4] = {1, 2, 3, 4};
    EXPECT_EQ(HostCSConvertColor(nullptr, 0, 3, c), errPlugInHostInsufficient);
    EXPECT_EQ(HostCSConvertColor(fakeServices, 0, 3, nullptr), errAEParamMissed);
    EXPECT_EQ(HostCSConvertColor(fakeServices, 0, 3, c), noErr);
    EXPECT_EQ(c[0], 2);
    EXPECT_EQ(c[3], 5);
    EXPECT_EQ(HostCSConvertColor(fakeServices, 99, 3, c), paramErr);
    EXPECT_EQ(c[0], 2);
}

TEST(PluginApiSupport, ModeToSpace) {
    const struct { int16_t mode, space; } table[] = {
        {plugInModeRGBColor, 0}, {plugInModeRGB48, 0}, {plugInModeRGB96, 0}, {plugInModeCMYKColor, 2},
        {plugInModeCMYK64, 2}, {plugInModeGrayScale, 4}, {plugInModeGray16, 4}, {plugInModeGray32, 4},
        {plugInModeLabColor, 3}, {plugInModeLab48, 3}, {plugInModeMultichannel, -1},
        {plugInModeDeepMultichannel, -1}, {plugInModeBitmap, -1}, {18, -1}, {-1, -1}};
    for (const auto& row : table) EXPECT_EQ(CSModeToSpace(row.mode), row.space) << row.mode;
}

TEST(PluginApiSupport, RectanglesFollowTheCoordinateChoice) {
    FilterRecord r{};
    BigDocumentStruct big{};
    r.filterRect = Rect{1, 2, 3, 4};
    EXPECT_EQ(GetFilterRect(&r).right, 4);
    SetInRect(&r, VRect{0, 0, 70000, 5});
    EXPECT_EQ(r.inRect.right, 5);  // 16-bit form without bigDocumentData
    r.bigDocumentData = &big;
    big.PluginUsing32BitCoordinates = 1;
    big.filterRect32 = VRect{0, 0, 70000, 80000};
    EXPECT_EQ(GetFilterRect(&r).right, 80000);
    SetOutRect(&r, VRect{0, 0, 70000, 80000});
    EXPECT_EQ(big.outRect32.bottom, 70000);
    EXPECT_DOUBLE_EQ(Fix2X(0x00018000), 1.5);
}

TEST(PluginApiSupport, AutoSuiteThrowsTheHostCode) {
    sSPBasic = nullptr;
    AutoSuite<PSBufferSuite1> buffer(kPSBufferSuite, kPSBufferSuiteVersion1);
    try {
        buffer->New(nullptr, 0);
        FAIL() << "no basic suite must throw";
    } catch (uint32_t code) {
        EXPECT_EQ(code, static_cast<uint32_t>(kSPBadParameterError));
    }
}
