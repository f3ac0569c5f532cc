// Plane files, the channel-colour file, the preferences file and state files.
#include "EngineFixture.h"

#include <toolkit/Foundation.h>

#include <fstream>
#include <vector>

using EngineFiles = fixture::Engine;

namespace {

// A read that yields nothing becomes an empty vector, so a missing file and an empty one look
// alike here; check the size before indexing into the result.
std::vector<uint8_t> fileBytes(const std::string& path) {
    auto d = tk::readFile(path);
    return d ? *d : std::vector<uint8_t>{};
}

TEST_F(EngineFiles, PlaneFilesAreNamedByColourAndReadBackOnlyAtTheWorkingSize) {
    // One plane is 4 x 3 = 12 bytes and its RGBA counterpart 48; the size checks on loading below
    // depend on these two fields.
    gMyData->workWidth = 4;
    gMyData->workHeight = 3;
    std::vector<uint8_t> plane(12);
    // The values run 0, 20, ... 220, all different, so a shifted or reordered byte breaks the
    // comparison.
    for (int i = 0; i < 12; ++i) plane[i] = static_cast<uint8_t>(i * 20);
    px->saveAlphaChannel(7, plane.data(), 12);
    std::vector<uint8_t> rgba(48, 9);
    px->saveBigAlphaChannel(7, rgba.data(), 48);
    EXPECT_EQ(fileBytes(workPath("com_VlxPnxLayer_7.bld")), plane);
    EXPECT_EQ(fileBytes(workPath("com_VlxPnxBigLayer_7.bld")).size(), 48u);

    uint8_t* buffer = px->newBuffer(5);  // an earlier buffer is released by the load
    ASSERT_TRUE(px->loadOneChannel(7, &buffer));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 12), plane);

    // Rewritten behind the engine's back: the new bytes are read, not the kept ones.
    std::vector<uint8_t> other(12, 1);
    ASSERT_TRUE(tk::writeFileAtomically(workPath("com_VlxPnxLayer_7.bld"), other));
    ASSERT_TRUE(px->loadOneChannel(7, &buffer));
    EXPECT_EQ(buffer[0], 1);

    // One byte short: refused, and no buffer is left behind.
    ASSERT_TRUE(tk::writeFileAtomically(workPath("com_VlxPnxLayer_7.bld"), std::vector<uint8_t>(11, 2)));
    EXPECT_FALSE(px->loadOneChannel(7, &buffer));
    // The failed load has already released the earlier buffer, so there is nothing to dispose of
    // here; TearDown's live-buffer count would show a leak.
    EXPECT_EQ(buffer, nullptr);

    // Missing: NO, the buffer untouched.
    uint8_t* keep = px->newBuffer(3);
    // Kept to compare the pointer itself: after this failure the test still owns the buffer and
    // has to dispose of it.
    uint8_t* was = keep;
    EXPECT_FALSE(px->loadOneChannel(8, &keep));
    EXPECT_EQ(keep, was);
    px->disposeBuffer(&keep);
}

// Appends one 304-byte record: the colour space at byte 0, four doubles from byte 8 and the
// opacity at byte 40, in native byte order. The rest is filled with 0xCC, so a read from a wrong
// offset picks up noise instead of a plausible zero.
void putRecord(std::vector<uint8_t>& file, int16_t space, std::array<double, 4> comp, int32_t opacity) {
    std::vector<uint8_t> r(304, 0xCC);
    std::memcpy(r.data(), &space, 2);
    for (int k = 0; k < 4; ++k) std::memcpy(r.data() + 8 + 8 * k, &comp[k], 8);
    std::memcpy(r.data() + 40, &opacity, 4);
    file.insert(file.end(), r.begin(), r.end());
}

TEST_F(EngineFiles, ChannelColoursAreScaledToTheHostsRangesAndReadOnlyAsFarAsTheFileGoes) {
    std::vector<uint8_t> file;
    putRecord(file, 2, {0, 100, 100, 0}, 75);
    putRecord(file, 3, {50, 20, -30, 0}, 100);
    putRecord(file, 1, {200, 50, 100, 0}, 100);
    putRecord(file, 0, {12.9, 300, -5, 0}, 100);
    file.resize(file.size() - 1);  // the fourth record is cut short
    ASSERT_TRUE(tk::createDirectories(workPath("")));
    ASSERT_TRUE(tk::writeFileAtomically(workPath("com_velorix_ChannelColors.col"), file));

    std::vector<std::array<int16_t, 5>> handed;
    // Records what the loader hands over, then overwrites it with fixed numbers, so the green of
    // 20 checked below proves that the converted result is stored. It holds a reference to a local
    // and must not be called once the test body ends.
    px->colorConverter = [&](int16_t src, int16_t, int16_t c[4]) -> int16_t {
        handed.push_back({src, c[0], c[1], c[2], c[3]});
        c[0] = 10, c[1] = 20, c[2] = 30;
        return 0;
    };
    ReadImageDocumentDesc info{};
    info.alphaChannelCount = 5;
    record->documentInfo = &info;
    // A marker in the entry of the cut record: it must survive, since only whole records may
    // change their entry.
    gMyData->state.foundColors[3].red = 77;
    EXPECT_TRUE(px->loadChannelColors());
    ASSERT_EQ(handed.size(), 3u);
    // Space 2 is inverted as it is scaled: 0 becomes 255 and 100 becomes 0.
    EXPECT_EQ(handed[0], (std::array<int16_t, 5>{2, 255, 0, 0, 255}));
    // 50 x 2.55 = 127.5 is truncated to 127, while the two signed components are shifted by 128:
    // 20 to 148 and -30 to 98.
    EXPECT_EQ(handed[1], (std::array<int16_t, 5>{3, 127, 148, 98, 0}));
    // The first component passes unchanged at 200; the next two are scaled from 0..100, so 50
    // gives 127 and 100 gives 255.
    EXPECT_EQ(handed[2], (std::array<int16_t, 5>{1, 200, 127, 255, 0}));
    EXPECT_EQ(static_cast<float>(gMyData->state.foundColors[0].opacity), 0.75f);
    EXPECT_EQ(static_cast<int>(gMyData->state.foundColors[1].green), 20);
    EXPECT_EQ(static_cast<int>(gMyData->state.foundColors[3].red), 77);  // not in the file
    // The count follows the document's five alpha channels, not the three whole records in the
    // file.
    EXPECT_EQ(static_cast<int>(gMyData->state.colorCount), 5);
    // The description is a local of this test, while the record outlives the body into TearDown.
    record->documentInfo = nullptr;
}

TEST_F(EngineFiles, PreferencesHoldTheRecordAndLoadWithCountsInRange) {
    gMyData->state.recordMarker = 4001.0f;
    gMyData->state.swatchCount = 12;
    ASSERT_TRUE(px->savePrefs());
    const auto path = (home / ".config/Velorix/com_Velorix_Pinxora_64_3-50.prf").string();
    auto bytes = fileBytes(path);
    // The file is the bare record without a header, which is why the offsets below serve for both
    // the file and the record in memory.
    ASSERT_EQ(bytes.size(), 2505688u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), &gMyData->state, bytes.size()));

    // A tampered file: counts and indexes out of range are brought back before any use.
    struct { size_t off; int16_t v; int16_t want; } cases[] = {
        {6, 900, 40}, {8, -4, 0}, {2314044, 32000, 5000}, {4, 16, 15}, {9292, -1, 0},
        {2314328, 41, 39}, {2314340, 7, 3}, {2314040, 6000, 4999},
    };
    for (auto& c : cases) std::memcpy(bytes.data() + c.off, &c.v, 2);
    bytes.resize(bytes.size() + 10, 0);  // longer: only the record's bytes count
    ASSERT_TRUE(tk::writeFileAtomically(path, bytes));
    // Cleared so that whatever is found after loading must have come from the file.
    std::memset(&gMyData->state, 0, sizeof gMyData->state);
    ASSERT_TRUE(px->loadPrefs());
    for (auto& c : cases) {
        int16_t got;
        std::memcpy(&got, reinterpret_cast<uint8_t*>(&gMyData->state) + c.off, 2);
        // Counts stop at their maximum (900 becomes 40) and indexes one below it (41 becomes 39);
        // negative values become 0.
        EXPECT_EQ(got, c.want) << "offset " << c.off;
    }
    EXPECT_EQ(static_cast<float>(gMyData->state.recordMarker), 4001.0f);
}

TEST_F(EngineFiles, StateFilesCarryTheRecordAndPlanesAndRefuseShortFiles) {
    // 100 x 50 gives 5000 bytes for each plane, the step between planes in the state file.
    gMyData->workWidth = 100;
    gMyData->workHeight = 50;
    gMyData->state.colorCount = 3;
    for (int c = 0; c < 3; ++c) {
        if (c == 1) continue;  // colour 1 has no plane file
        std::vector<uint8_t> plane(5000, static_cast<uint8_t>(10 + c));
        px->saveAlphaChannel(static_cast<int16_t>(c), plane.data(), 5000);
    }
    const auto written = px->saveStateToPath((home / "design.tiff").string());
    EXPECT_EQ(written, (home / "design.rdX").string());
    auto bytes = fileBytes(written);
    // 2505688 bytes of record plus 3 x 5000 bytes of planes, which follow in colour order; a
    // colour without a plane file still takes its place.
    ASSERT_EQ(bytes.size(), 2520688u);
    EXPECT_EQ(bytes[2505688], 10);
    EXPECT_EQ(bytes[2505688 + 5000], 255);  // the missing plane is blank
    EXPECT_EQ(bytes[2505688 + 10000], 12);

    // Load into another block: the record and the planes come back.
    std::memset(&gMyData->state, 0, sizeof gMyData->state);
    // Removed so that the file found after loading must have been written by the load.
    std::filesystem::remove(workPath("com_VlxPnxLayer_2.bld"));
    // The record was saved with 0 here, so the 1 must be gone after loading.
    gMyData->state.selectionShown = 1;
    ASSERT_TRUE(px->loadStateFromPath(written));
    EXPECT_EQ(static_cast<int>(gMyData->state.colorCount), 3);
    EXPECT_EQ(gMyData->state.selectionShown, 0);
    EXPECT_EQ(fileBytes(workPath("com_VlxPnxLayer_2.bld")), std::vector<uint8_t>(5000, 12));

    // A file one byte short of its planes is refused before anything is copied.
    bytes.pop_back();
    ASSERT_TRUE(tk::writeFile((home / "short.rdX").string(), bytes));
    // Differs from the 3 in the file, so an unchanged 1 shows that the refusal came before the
    // record was copied.
    gMyData->state.colorCount = 1;
    EXPECT_FALSE(px->loadStateFromPath((home / "short.rdX").string()));
    EXPECT_EQ(static_cast<int>(gMyData->state.colorCount), 1);
}

}  // namespace
