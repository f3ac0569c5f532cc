// The filter's TIFF writer packs strips on the workers: its files must be byte for byte those
// of libtiff writing the rows one by one on the calling thread, with 1, 2 and 8 workers, for
// sheets wide enough for strips of one row (libdeflate) and narrow ones of several rows
// (zlib), white paper and noise, rows with padding, and a height that leaves a short last strip.
#include <gtest/gtest.h>

#include "PinxoraTiff.h"
#include "TestUtil.h"

#include <tbb/task_arena.h>
#include <testsupport/ReplaceTable.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> readBytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sheet: white paper, a band of flat colours, a band of noise (fixed seed), and the same
// white row again and again below.
std::vector<uint8_t> sheet(int w, int h, size_t rowBytes) {
    std::vector<uint8_t> px(rowBytes * size_t(h), 0xEE);  // padding bytes are never written
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = px.data() + size_t(y) * rowBytes + size_t(x) * 4;
            p[0] = p[1] = p[2] = p[3] = 255;
            if (y > h / 5 && y < h / 2 && x > w / 4 && x < 3 * w / 4) {
                p[0] = uint8_t(40 * (x * 5 / w)), p[1] = uint8_t(30 * (y / 7 % 8)), p[2] = 90;
            } else if (y >= h / 2 && y < 3 * h / 5) {
                seed = seed * 1103515245u + 12345u;
                p[0] = uint8_t(seed >> 24), p[1] = uint8_t(seed >> 16), p[2] = uint8_t(seed >> 8);
            }
        }
    return px;
}

TEST(SheetTiff, StripsPackedOnWorkersGiveLibtiffsBytes) {
    testutil::TempDir dir;
    struct Case {
        int w, h, pad;
    } cases[] = {{3000, 97, 0}, {2100, 40, 16}, {700, 123, 0}, {300, 61, 12}, {1, 3, 0}};
    for (const Case& c : cases) {
        const size_t rowBytes = size_t(c.w) * 4 + size_t(c.pad);
        const std::vector<uint8_t> px = sheet(c.w, c.h, rowBytes);
        const pinxora::TiffPixels in{px.data(), c.w, c.h, rowBytes, {}};
        const std::string ref = dir / "reference.tiff";
        ASSERT_TRUE(pinxora::writeTiff(ref, in, 300, nullptr, true));
        const std::vector<uint8_t> want = readBytes(ref);
        ASSERT_FALSE(want.empty());
        for (const int workers : {1, 2, 8}) {
            SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " with " + std::to_string(workers) + " workers");
            const std::string out = dir / ("sheet-" + std::to_string(workers) + ".tiff");
            bool ok = false;
            tbb::task_arena(workers).execute([&] { ok = pinxora::writeTiff(out, in, 300); });
            ASSERT_TRUE(ok);
            EXPECT_TRUE(readBytes(out) == want);
        }
    }
}

TEST(SheetTiff, AFileThatCannotBeWrittenIsNamedWithWhy) {
    testutil::TempDir dir;
    const std::vector<uint8_t> px = sheet(2100, 20, 2100 * 4);
    std::string why;
    EXPECT_FALSE(pinxora::writeTiff(dir / "no folder/sheet.tiff", pinxora::TiffPixels{px.data(), 2100, 20, 2100 * 4, {}}, 300, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "no folder"));

    // The rules of every save: mode, link, a folder or a pipe at the name, read-only folder,
    // full disk, file-size limit.
    testsupport::SaveKind kind{dir.path() / "sheets", "sheet.tiff", {}, 4000};
    kind.save = [&](uint64_t limit) {
        std::optional<testsupport::FileSizeLimit> bound;
        if (limit) bound.emplace(limit);
        std::string told;
        const bool ok = pinxora::writeTiff((kind.folder / kind.leaf).string(),
                                           pinxora::TiffPixels{px.data(), 2100, 20, 2100 * 4, {}}, 300, &told);
        return testsupport::Saved{ok, told};
    };
    testsupport::checkReplaceRules(kind);
}

}  // namespace
