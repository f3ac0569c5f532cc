// Every decomposition path (each instruction set, bands on 1, 2 and 8 workers, the colour table
// across calls and at its larger size) gives the scalar reference's bytes, and decomposeImage's
// files and kept planes hold those bytes.
#include "EngineFixture.h"
#include "FoundColor.h"
#include "Workers.h"
#include "engine/kernels/DecomposeBands.h"
#include "engine/KeptPlanes.h"
#include "engine/kernels/EngineKernels.h"

#include <toolkit/Graphics.h>

#include <gtest/gtest.h>
#include <testsupport/ReplaceTable.h>

#include <fstream>
#include <functional>
#include <algorithm>
#include <csignal>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Planes = std::vector<std::vector<uint8_t>>;

using pxtest::color;

std::vector<FoundColorEntry> randomColors(std::mt19937& rng, int n) {
    std::vector<FoundColorEntry> colors;
    for (int c = 0; c < n; ++c) colors.push_back(color(rng() % 256, rng() % 256, rng() % 256));
    colors[0] = color(255, 255, 255);
    if (n > 2) colors[1] = color(252, 250, 251);  // near white: substituted
    if (n > 3) colors[2] = color(0, 0, 0);
    return colors;
}

// Mostly colours met once (past the small table's miss rate), some runs and repeats.
std::vector<uint8_t> noisyImage(std::mt19937& rng, int w, int h) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 4);
    for (auto& b : img) b = static_cast<uint8_t>(rng());
    for (size_t i = 5; i < img.size() / 4; i += 7) std::memcpy(&img[4 * i], &img[4 * (i - 1)], 4);
    for (size_t i = 11; i < img.size() / 4; i += 13) std::memcpy(&img[4 * i], &img[4 * (i / 3)], 4);
    return img;
}

template <class Run>
Planes decomposeWith(const std::vector<FoundColorEntry>& colors, const std::vector<uint8_t>& img, int w, int h, Run run) {
    const auto setup = pxe::makeDecomposeSetup(colors.data(), static_cast<int>(colors.size()));
    Planes planes(colors.size(), std::vector<uint8_t>(static_cast<size_t>(w) * h, 7));
    std::vector<uint8_t*> ptrs;
    for (auto& p : planes) ptrs.push_back(p.data());
    run(setup, img.data(), ptrs.data());
    return planes;
}

TEST(EngineDecompositionPaths, EveryPathAndEveryBandingGivesTheReferenceBytes) {
    std::mt19937 rng(4021);
    // 69,230 pixels: the colour table grows part way through; then one row and one column.
    struct Size { int w, h; };
    for (const Size size : {Size{301, 230}, Size{517, 1}, Size{1, 263}}) {
        for (int n : {2, 5, 12, 40}) {
            const int w = size.w, h = size.h;
            const auto img = noisyImage(rng, w, h);
            const auto colors = randomColors(rng, n);
            const auto ref = decomposeWith(colors, img, w, h, [&](auto& s, auto* rgba, auto* p) {
                pxe::decomposeRowsScalar(s, rgba, w, 0, h, p);
            });
            for (const int workers : pxtest::kWorkerCounts) {
                pxtest::withWorkers(workers, [&] {
                    const std::string how = std::to_string(w) + " x " + std::to_string(h) + ", n = " + std::to_string(n) +
                                            pxtest::workersName(workers);
                    EXPECT_EQ(ref, decomposeWith(colors, img, w, h, [&](auto& s, auto* rgba, auto* p) {
                                  pxe::decomposeRows(s, rgba, w, 0, h, p);
                              })) << how << " via " << pxe::decomposePath();
    #if defined(__x86_64__)
                    for (const int band : {h, 9}) {
                        EXPECT_EQ(ref, decomposeWith(colors, img, w, h, [&](auto& s, auto* rgba, auto* p) {
                                      pxe::decomposeRowsSse2(s, rgba, w, 0, h, p, band, nullptr);
                                  })) << how << " via sse2, bands of " << band;
                        __builtin_cpu_init();
                        if (__builtin_cpu_supports("avx2")) {
                            EXPECT_EQ(ref, decomposeWith(colors, img, w, h, [&](auto& s, auto* rgba, auto* p) {
                                          pxe::decomposeRowsAvx2(s, rgba, w, 0, h, p, band, nullptr);
                                      })) << how << " via avx2, bands of " << band;
                        }
                    }
    #endif
                    for (bool fast : {true, false}) {
                        // Bands come from the workers in any order: each row once, none longer than asked.
                        std::mutex lock;
                        std::vector<std::pair<int, int>> bands;
                        const auto banded = decomposeWith(colors, img, w, h, [&](auto& s, auto* rgba, auto* p) {
                            const int from = std::min(3, h - 1);
                            pxe::decomposeRowsInBands(s, rgba, w, from, h, p, fast, 7, [&](int b0, int b1) {
                                std::lock_guard<std::mutex> g(lock);
                                bands.emplace_back(b0, b1);
                            });
                            pxe::decomposeRowsInBands(s, rgba, w, 0, from, p, fast, 0, {});
                        });
                        EXPECT_EQ(ref, banded) << how << (fast ? " fast" : " scalar") << " in bands";
                        std::sort(bands.begin(), bands.end());
                        ASSERT_FALSE(bands.empty());
                        EXPECT_EQ(bands.front().first, std::min(3, h - 1));
                        EXPECT_EQ(bands.back().second, h);
                        for (size_t i = 0; i < bands.size(); ++i) {
                            EXPECT_LE(bands[i].second - bands[i].first, 7);
                            if (i) EXPECT_EQ(bands[i].first, bands[i - 1].second);
                        }
                    }
                });
            }
        }
    }
}

// Results are remembered by pixel colour within a call: a later call with other found colours
// (past the table's 255 generations, when it is cleared) must solve every colour again.
TEST(EngineDecompositionPaths, ColoursMetInEarlierCallsAreSolvedForTheNewFoundColours) {
    std::mt19937 rng(77);
    const int w = 41, h = 3;
    const auto img = noisyImage(rng, w, h);
    const std::vector<FoundColorEntry> sets[2] = {randomColors(rng, 6), randomColors(rng, 6)};
    for (int call = 0; call < 300; ++call) {
        const auto& colors = sets[call % 2];
        const auto ref = decomposeWith(colors, img, w, h, [&](auto& s, auto* rgba, auto* p) {
            pxe::decomposeRowsScalar(s, rgba, w, 0, h, p);
        });
        ASSERT_EQ(ref, decomposeWith(colors, img, w, h, [&](auto& s, auto* rgba, auto* p) {
                      pxe::decomposeRows(s, rgba, w, 0, h, p);
                  })) << "call " << call;
    }
}

// The move to the large table is judged over the look-ups of every band: with many found
// colours a band is shorter than the window judged, and a noisy scan must still get there.
TEST(EngineDecompositionPaths, TheLargeTableIsTakenWhenShortBandsMissTogether) {
    struct Case {
        const char* what;
        uint32_t lookUps, misses;  // of each short band
        int bands;
        bool large;
    };
    const Case cases[] = {
        {"noisy, bands of 2,048 pixels", 2048, 1500, 80, true},
        {"flat, bands of 2,048 pixels", 2048, 50, 400, false},
        {"the first window only fills the table", 2048, 2048, 32, false},
        {"a window short of full says nothing", 2048, 2048, 32 + 31, false},
        {"1 in 20 is not more than 1 in 20", 4096, 204, 32, false},
    };
    for (const Case& c : cases) {
        pxe::DecomposeMemos memos;
        bool large = false;
        for (int b = 0; b < c.bands; ++b) large = memos.missesMany(c.lookUps, c.misses) || large;
        EXPECT_EQ(c.large, large) << c.what;
    }
}

class EngineDecomposeImage : public fixture::Engine {
protected:
    std::vector<uint8_t> planeFile(size_t c) const {
        std::ifstream f(workPath("com_VlxPnxLayer_" + std::to_string(c) + ".bld"), std::ios::binary);
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(f), {}};
    }
};

// run() with room on the disk for half a plane of w x h a file (the disk fills part way).
template <class Run>
void withHalfAPlaneOfDisk(int w, int h, Run run) {
    struct rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit half = old;
    half.rlim_cur = static_cast<rlim_t>(w) * h / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &half), 0);
    run();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
}

// The plane files and the kept planes are the reference bytes, fast or plain, across bands,
// and a second decomposition over existing files replaces them, leaving a hard link of an old
// file (as the undo copies are) with the old bytes.
TEST_F(EngineDecomposeImage, FilesAndKeptPlanesHoldTheReferenceBytes) {
    std::mt19937 rng(9);
    const int w = 300, h = 230;  // more than one band of rows
    uint8_t* work = makeWorkImage(w, h);
    const auto img = noisyImage(rng, w, h);
    std::memcpy(work, img.data(), img.size());
    const std::string link = workPath("plane0-copy.bld");
    std::vector<uint8_t> linked;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            std::filesystem::create_hard_link(workPath("com_VlxPnxLayer_0.bld"), link);
            std::ifstream f(link, std::ios::binary);
            linked.assign(std::istreambuf_iterator<char>(f), {});
        }
        const auto colors = randomColors(rng, 5 + round);
        gMyData->state.colorTableCount = static_cast<int16_t>(colors.size());
        for (size_t c = 0; c < colors.size(); ++c) gMyData->state.foundColors[c] = colors[c];
        const auto ref = decomposeWith(colors, img, w, h, [&](auto& s, auto* rgba, auto* p) {
            pxe::decomposeRowsScalar(s, rgba, w, 0, h, p);
        });
        for (bool fast : {true, false})
            for (const int workers : pxtest::kWorkerCounts) {
                px->useFastPaths = fast;
                pxtest::withWorkers(workers, [&] { px->decomposeImage(); });
                for (size_t c = 0; c < colors.size(); ++c) {
                    std::ifstream f(workPath("com_VlxPnxLayer_" + std::to_string(c) + ".bld"), std::ios::binary);
                    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(f), {}};
                    EXPECT_EQ(file, ref[c]) << "file of plane " << c << (fast ? " fast" : " plain")
                                            << pxtest::workersName(workers);
                    const uint8_t* kept = px->viewPlane(static_cast<int16_t>(c));
                    ASSERT_NE(kept, nullptr);
                    EXPECT_TRUE(std::equal(ref[c].begin(), ref[c].end(), kept)) << "kept plane " << c;
                }
            }
    }
    std::ifstream copy(link, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(copy), {}), linked);
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(workPath("x")).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".vlx-save-"), std::string::npos) << e.path();
}

// A plane file that cannot be written whole (the disk fills part way, while other bands are
// still being written; or one plane's temporary file cannot be made): no plane of the run is
// taken, every file and kept plane is the last whole reduction's, the designer is told where
// and why, and no temporary file is left.
TEST_F(EngineDecomposeImage, APlaneFileThatCannotBeWrittenWholeLeavesEveryPlaneAsItWas) {
    std::mt19937 rng(31);
    const int w = 300, h = 230;
    uint8_t* work = makeWorkImage(w, h);
    const auto img = noisyImage(rng, w, h);
    std::memcpy(work, img.data(), img.size());
    const auto colors = randomColors(rng, 5);
    gMyData->state.colorTableCount = static_cast<int16_t>(colors.size());
    for (size_t c = 0; c < colors.size(); ++c) gMyData->state.foundColors[c] = colors[c];
    ASSERT_TRUE(px->decomposeImage());
    Planes before;
    for (size_t c = 0; c < colors.size(); ++c) before.push_back(planeFile(c));
    ASSERT_EQ(before[0].size(), static_cast<size_t>(w) * h);
    std::vector<std::string> told;
    px->runAlert = [&told](const AlertRequest& a) {
        told.push_back(a.message + "\n" + a.informative);
        return 0;
    };
    // New colours; a way for the files to fail.
    const auto other = randomColors(rng, 5);
    for (size_t c = 0; c < other.size(); ++c) gMyData->state.foundColors[c] = other[c];
    const std::string blocked = workPath("com_VlxPnxLayer_2.bld"), aside = blocked + ".aside";
    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> around;
        const char* why;
    };
    const Case cases[] = {
        {"the disk fills part way", [&](std::function<void()> run) { withHalfAPlaneOfDisk(w, h, run); },
         "No space left on device"},
        {"one plane's file cannot be replaced",
         [&](std::function<void()> run) {
             std::filesystem::rename(blocked, aside);
             std::filesystem::create_directories(blocked + "/in-the-way");
             run();
             std::filesystem::remove_all(blocked);
             std::filesystem::rename(aside, blocked);
         },
         "it is a folder"},
    };
    for (const Case& k : cases)
        for (const int workers : pxtest::kWorkerCounts) {
            const std::string how = std::string(k.name) + pxtest::workersName(workers);
            told.clear();
            bool made = true;
            k.around([&] { pxtest::withWorkers(workers, [&] { made = px->decomposeImage(); }); });
            EXPECT_FALSE(made) << how;
            ASSERT_EQ(told.size(), 1u) << how;
            EXPECT_NE(told[0].find(std::filesystem::path(workPath("x")).parent_path().string()), std::string::npos) << told[0];
            EXPECT_NE(told[0].find(k.why), std::string::npos) << told[0];
            for (size_t c = 0; c < other.size(); ++c) {
                EXPECT_EQ(planeFile(c), before[c]) << "plane " << c << ", " << how;
                // The plane in memory is the file's again, not this run's.
                const uint8_t* kept = px->viewPlane(static_cast<int16_t>(c));
                ASSERT_NE(kept, nullptr) << how;
                EXPECT_TRUE(std::equal(before[c].begin(), before[c].end(), kept)) << "plane " << c << ", " << how;
            }
            for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(workPath("x")).parent_path()))
                EXPECT_EQ(e.path().filename().string().find(".vlx-save-"), std::string::npos) << e.path();
        }
}

// The plane files a decomposition writes a band at a time keep the rules of every save.
TEST_F(EngineDecomposeImage, PlaneFilesWrittenByBandsKeepTheRulesOfReplacingAFile) {
    makeWorkImage(100, 50);
    const std::vector<uint8_t> plane(5000, 90);
    testsupport::SaveKind kind{std::filesystem::path(workPath("x")).parent_path(), "com_VlxPnxLayer_0.bld", {}, 2000};
    kind.save = [&](uint64_t limit) {
        std::optional<testsupport::FileSizeLimit> bound;
        if (limit) bound.emplace(limit);
        std::vector<std::unique_ptr<pxe::KeptPlaneWriter>> writers;
        writers.push_back(std::make_unique<pxe::KeptPlaneWriter>(int16_t(0), plane.size()));
        writers[0]->file().writeAt(plane.data(), 0, plane.size());
        const pxe::PlanesPut put = pxe::putPlanesInPlace(writers);
        return testsupport::Saved{put.whole, put.why};
    };
    testsupport::checkReplaceRules(kind);
}

// A set of planes whose third cannot be put in place once the first two are: the last set
// comes back whole (its files and what is read of them), nothing of the new one stays.
TEST_F(EngineDecomposeImage, APlaneThatCannotBePutInPlaceLeavesTheLastSetWhole) {
    makeWorkImage(100, 50);
    const std::vector<uint8_t> older(5000, 40), newer(5000, 200);
    for (int16_t c = 0; c < 4; ++c) ASSERT_TRUE(px->saveAlphaChannel(c, older.data(), double(older.size())));
    std::vector<std::unique_ptr<pxe::KeptPlaneWriter>> writers;
    for (int16_t c = 0; c < 4; ++c) {
        writers.push_back(std::make_unique<pxe::KeptPlaneWriter>(c, newer.size()));
        writers.back()->file().writeAt(newer.data(), 0, newer.size());
    }
    // Marked immutable after the writers began: only its rename is refused, even to root.
    const std::string stuck = workPath("com_VlxPnxLayer_2.bld");
    if (std::system(("chattr +i '" + stuck + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no file can be marked immutable here (chattr needs root and ext4 or alike)";
    const pxe::PlanesPut put = pxe::putPlanesInPlace(writers);
    (void)!std::system(("chattr -i '" + stuck + "'").c_str());
    EXPECT_FALSE(put.whole);
    EXPECT_FALSE(put.lost);
    EXPECT_NE(put.why.find(stuck), std::string::npos) << put.why;
    for (int16_t c = 0; c < 4; ++c) {
        EXPECT_EQ(planeFile(size_t(c)), older) << "plane " << c;
        const uint8_t* kept = px->viewPlane(c);
        ASSERT_NE(kept, nullptr) << c;
        EXPECT_TRUE(std::equal(older.begin(), older.end(), kept)) << "plane " << c;
    }
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(stuck).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".vlx-save-"), std::string::npos) << e.path();
}

// A plane written alone (a merge, a split, a loaded state) that the disk cannot take: its
// older file goes, so the plane reads as missing rather than as the older one; the designer
// is told once a run.
TEST_F(EngineDecomposeImage, APlaneWrittenAloneThatCannotBeWrittenIsNotReadAsTheOlderOne) {
    const int w = 300, h = 230;
    makeWorkImage(w, h);
    const std::vector<uint8_t> older(size_t(w) * h, 40), newer(size_t(w) * h, 200);
    for (int16_t c = 0; c < 2; ++c) ASSERT_TRUE(px->saveAlphaChannel(c, older.data(), double(older.size())));
    int told = 0;
    px->runAlert = [&told](const AlertRequest&) { return ++told, 0; };
    bool written[2] = {true, true};
    withHalfAPlaneOfDisk(w, h, [&] {
        for (int16_t c = 0; c < 2; ++c) written[c] = px->saveAlphaChannel(c, newer.data(), double(newer.size()));
    });
    for (int16_t c = 0; c < 2; ++c) {
        EXPECT_FALSE(written[c]) << c;
        EXPECT_EQ(px->viewPlane(c), nullptr) << c;
        EXPECT_FALSE(std::filesystem::exists(workPath("com_VlxPnxLayer_" + std::to_string(c) + ".bld"))) << c;
    }
    EXPECT_EQ(told, 1);
}

// The result made along the decomposition: the plane files and the picture are those of
// decomposeImage then colorizeAlphaLayerPict, fast or plain, on 1, 2 and 8 workers, and the
// renderer asked next keeps that picture without reading a plane (each is read from its file
// when first viewed). A visible colour beyond the planes made (drawn through its older plane)
// and a plane file the disk cannot take whole leave the picture to the renderer, which draws
// what the files hold.
TEST_F(EngineDecomposeImage, ResultMadeAlongIsTheRenderersPictureAndItsFilesTheSame) {
    std::mt19937 rng(57);
    const int w = 300, h = 230;  // more than one band of rows
    uint8_t* work = makeWorkImage(w, h);
    const auto img = noisyImage(rng, w, h);
    std::memcpy(work, img.data(), img.size());
    const auto pictureBytes = [] {
        const tk::Image* p = gMyData->currentPicture.get();
        if (!p || !p->bytes()) return std::vector<uint8_t>();
        return std::vector<uint8_t>(p->bytes(), p->bytes() + p->bytesPerRow() * static_cast<size_t>(p->height()));
    };
    PinxoraStateRecord& s = gMyData->state;
    s.renderingMode = 2;
    s.currentVariant = 0;
    const auto useColors = [&](const std::vector<FoundColorEntry>& colors, int made) {
        s.colorTableCount = static_cast<int16_t>(made);
        s.colorCount = static_cast<int16_t>(colors.size());
        for (size_t c = 0; c < colors.size(); ++c) s.foundColors[c] = colors[c];
        px->copyOriginalColors();
    };
    const auto reference = [&](int count) {
        px->useFastPaths = false;
        PinxoraControler::setCurrentPicture(nullptr);
        px->decomposeImage();
        px->colorizeAlphaLayerPict();
        std::vector<std::vector<uint8_t>> files;
        for (int c = 0; c < count; ++c) files.push_back(planeFile(c));
        return std::make_pair(pictureBytes(), files);
    };
    const auto colors = randomColors(rng, 6);
    useColors(colors, 6);
    s.foundColors[3].visible = 0;  // not drawn, but decomposed
    const auto [picture, files] = reference(6);
    ASSERT_EQ(picture.size(), static_cast<size_t>(w) * h * 4);
    for (bool fast : {true, false})
        for (const int workers : pxtest::kWorkerCounts) {
            const std::string how = std::string(fast ? " fast" : " plain") + pxtest::workersName(workers);
            PinxoraControler::dropPlaneCache();
            px->useFastPaths = fast;
            pxtest::withWorkers(workers, [&] { px->decomposeImageWithResult(); });
            EXPECT_EQ(pictureBytes(), picture) << how;
            const uint64_t made = pxe::pictureGeneration();
            px->colorizeAlphaLayerPict();
            EXPECT_EQ(pxe::pictureGeneration(), made) << "the picture made along is kept" << how;
            for (int c = 0; c < 6; ++c) {
                EXPECT_EQ(planeFile(c), files[c]) << "file of plane " << c << how;
                const uint8_t* viewed = px->viewPlane(static_cast<int16_t>(c));
                ASSERT_NE(viewed, nullptr) << c << how;
                EXPECT_TRUE(std::equal(files[c].begin(), files[c].end(), viewed)) << "plane " << c << how;
            }
        }

    // A seventh colour shown through the plane an earlier decomposition left.
    auto seven = colors;
    seven.push_back(pxtest::color(10, 120, 30));
    std::vector<uint8_t> older(static_cast<size_t>(w) * h);
    for (auto& b : older) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 255);
    px->saveAlphaChannel(6, older.data(), static_cast<double>(older.size()));
    useColors(seven, 6);
    const auto withOlder = reference(6).first;
    PinxoraControler::dropPlaneCache();
    px->useFastPaths = true;
    px->decomposeImageWithResult();
    px->colorizeAlphaLayerPict();
    EXPECT_EQ(pictureBytes(), withOlder);

    // No room on the disk for the new planes: the reduction is not taken. The record and the
    // picture are as they were before it, the files keep the last whole planes, and the
    // designer is told.
    int told = 0;
    px->runAlert = [&told](const AlertRequest&) { return ++told, 0; };
    useColors(randomColors(rng, 6), 6);
    s.colorsEditedFlag = 1;  // the colours as they are, not found again
    PinxoraControler::setCurrentPicture(nullptr);
    px->colorizeAlphaLayerPict();
    const auto shown = pictureBytes();
    const auto record = std::make_unique<PinxoraStateRecord>(s);
    for (const int workers : pxtest::kWorkerCounts) {
        told = 0;
        bool made = true;
        withHalfAPlaneOfDisk(w, h, [&] { pxtest::withWorkers(workers, [&] { made = px->reduceColors(6); }); });
        EXPECT_FALSE(made) << pxtest::workersName(workers);
        EXPECT_EQ(told, 1) << pxtest::workersName(workers);
        EXPECT_EQ(std::memcmp(record.get(), &s, sizeof s), 0) << pxtest::workersName(workers);
        for (int c = 0; c < 6; ++c) EXPECT_EQ(planeFile(c), files[c]) << c << pxtest::workersName(workers);
        EXPECT_EQ(shown, pictureBytes()) << pxtest::workersName(workers);
    }
}

}  // namespace
