// The interface headers compile as C++20 and as C11 (headers_c11.c, same flags), and the
// helpers behave as the plug-ins rely on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <pluginapi/PluginAPI.h>
#include <pisupport/Support.h>

// Checks that C and C++ agree on the interface, then runs the support helpers without a host:
// colour conversion against a fake service, rectangles on a local record, suite access with the
// global basic suite set to null. The last test forks processes that log to one file and reads it
// back once they have ended.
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
// Accepts only a convert request that gives its size as 56 bytes, so the helper has to fill in
// both fields. Space 99 is the failing case; otherwise each component goes up by one.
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
    // 1, 2, 3, 4 comes back as 2, 3, 4, 5, and the check after the failed call below still expects
    // the 2.
    EXPECT_EQ(HostCSConvertColor(fakeServices, 0, 3, c), noErr);
    EXPECT_EQ(c[0], 2);
    EXPECT_EQ(c[3], 5);
    EXPECT_EQ(HostCSConvertColor(fakeServices, 99, 3, c), paramErr);
    EXPECT_EQ(c[0], 2);
}

TEST(PluginApiSupport, ModeToSpace) {
    // Each row pairs a mode with the space expected for it; -1 means the mode has none, as for the
    // numbers 18 and -1.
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
    // VRect runs top, left, bottom, right, so 70000 is the bottom and too large for 16 bits; only
    // the right edge, 5, is checked.
    SetInRect(&r, VRect{0, 0, 70000, 5});
    EXPECT_EQ(r.inRect.right, 5);  // 16-bit form without bigDocumentData
    r.bigDocumentData = &big;
    // The 32-bit rectangles are expected once the pointer and this flag are both set; 80000 would
    // not fit the 16-bit form.
    big.PluginUsing32BitCoordinates = 1;
    big.filterRect32 = VRect{0, 0, 70000, 80000};
    EXPECT_EQ(GetFilterRect(&r).right, 80000);
    SetOutRect(&r, VRect{0, 0, 70000, 80000});
    EXPECT_EQ(big.outRect32.bottom, 70000);
    // 16.16 fixed point: 0x18000 is 98304, and 98304 / 65536 = 1.5.
    EXPECT_DOUBLE_EQ(Fix2X(0x00018000), 1.5);
}

TEST(PluginApiSupport, AutoSuiteThrowsTheHostCode) {
    sSPBasic = nullptr;
    // Built outside the try, so construction must not throw without a basic suite; the first use
    // through the arrow does.
    AutoSuite<PSBufferSuite1> buffer(kPSBufferSuite, kPSBufferSuiteVersion1);
    try {
        buffer->New(nullptr, 0);
        FAIL() << "no basic suite must throw";
    } catch (uint32_t code) {
        EXPECT_EQ(code, static_cast<uint32_t>(kSPBadParameterError));
    }
}

// Processes logging side by side: each line is whole, however it was written in pieces, and
// a line left unended is written when its logger goes.
TEST(PluginApiSupport, LogLinesOfProcessesSideBySideNeverInterleave) {
    const std::string dir = std::filesystem::temp_directory_path() / ("logtest-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ::setenv("XDG_DESKTOP_DIR", dir.c_str(), 1);
    constexpr int kProcesses = 4, kLines = 300;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves through _exit, which runs no destructors, so each line must reach
            // the file by the Write that ends it.
            Logger log("Side");
            // Letter and length both depend on p: process 2 writes 300 times c, so a piece of
            // another process's line cannot pass for its own.
            const std::string body(200 + 50 * p, static_cast<char>('a' + p));
            for (int i = 0; i < kLines; ++i) {
                log.Write("Selector: ");
                log.Write(static_cast<int64_t>(p));
                log.Write(" ");
                log.Write(body.c_str());
                log.Write(" ");
                log.Write(0.25 * i, true);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t c : children) {
        int status = 0;
        ::waitpid(c, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    { Logger("Side").Write("unended"); }
    std::ifstream in(dir + "/Side.log");
    std::string line;
    int count[kProcesses] = {};
    int lines = 0;
    const std::regex whole(R"(Selector: ([0-3]) ([a-d]+) [0-9]+\.[0-9]{6})");
    std::smatch m;
    while (std::getline(in, line)) {
        ++lines;
        if (line == "unended") continue;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << "line " << lines << ": " << line.substr(0, 80);
        const int p = std::stoi(m[1]);
        EXPECT_EQ(m[2].str(), std::string(200 + 50 * p, static_cast<char>('a' + p)));
        ++count[p];
    }
    for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(count[p], kLines);
    // 4 * 300 whole lines plus the unended one, which the parent writes after the children are
    // gone: 1201.
    EXPECT_EQ(lines, kProcesses * kLines + 1);
    std::filesystem::remove_all(dir);
}
