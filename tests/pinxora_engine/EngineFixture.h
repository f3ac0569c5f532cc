// A controller over a fresh data block, a host buffer suite that counts its live buffers, and a
// fresh HOME so the support folders are the test's own.
#pragma once

#include "PinxoraControler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace fixture {

inline int gLiveBuffers = 0;
inline int gBufferFailAt = -1;

inline Ptr bufferNew(uint32_t* requested, uint32_t minimum) {
    if (gBufferFailAt == 0) { gBufferFailAt = -1; return nullptr; }
    if (gBufferFailAt > 0) --gBufferFailAt;
    void* p = std::malloc(*requested ? *requested : 1);
    if (!p) return nullptr;
    (void)minimum;
    ++gLiveBuffers;
    return static_cast<Ptr>(p);
}
inline void bufferDispose(Ptr* p) {
    if (!p || !*p) return;
    std::free(*p);
    *p = nullptr;
    --gLiveBuffers;
}
inline uint32_t bufferSize(Ptr) { return 0; }
inline uint32_t bufferSpace() { return 1u << 30; }
inline PSBufferSuite1 gBufferSuite{bufferNew, bufferDispose, bufferSize, bufferSpace};

inline SPErr acquire(const char* name, int32_t, const void** suite) {
    if (std::strcmp(name, kPSBufferSuite) == 0) { *suite = &gBufferSuite; return kSPNoError; }
    return kSPSuiteNotFoundError;
}
inline SPErr release(const char*, int32_t) { return kSPNoError; }
inline SPBasicSuite gBasic{acquire, release, nullptr, nullptr, nullptr, nullptr, nullptr};

// Lab <-> RGB stand-in that keeps the numbers (the tests here check the engine, not colour).
inline int16_t keepColors(int16_t, int16_t, int16_t*) { return 0; }

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("pxengine-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        block = std::make_unique<PinxoraData>();
        std::memset(block.get(), 0, sizeof *block);
        gMyData = block.get();
        record = std::make_unique<FilterRecord>();
        std::memset(record.get(), 0, sizeof *record);
        record->imageMode = plugInModeRGBColor;
        gFilterRecord = record.get();
        sSPBasic = &gBasic;
        px = std::make_unique<PinxoraControler>();
        px->colorConverter = keepColors;
        PinxoraControler::dropPlaneCache();
        liveAtStart = gLiveBuffers;
    }
    void TearDown() override {
        PinxoraControler::setCurrentPicture(nullptr);
        px->releaseWorkImages();
        EXPECT_EQ(gLiveBuffers, liveAtStart) << "host buffers left behind";
        px.reset();
        gMyData = nullptr;
        gFilterRecord = nullptr;
        PinxoraControler::dropPlaneCache();
        std::filesystem::remove_all(home);
    }
    std::string workPath(const std::string& name) const { return (home / ".local/share/VPlugSuport" / name).string(); }
    // A work image of w x h owned by the block (released by TearDown).
    uint8_t* makeWorkImage(int w, int h) {
        gMyData->workWidth = w;
        gMyData->workHeight = h;
        gMyData->workPixelCount = w * h;
        uint8_t* p = px->newBuffer(static_cast<size_t>(w) * h * 4);
        gMyData->workImageRGBA = p;
        return p;
    }

    std::filesystem::path home;
    std::unique_ptr<PinxoraData> block;
    std::unique_ptr<FilterRecord> record;
    std::unique_ptr<PinxoraControler> px;
    int liveAtStart = 0;
};

}  // namespace fixture
