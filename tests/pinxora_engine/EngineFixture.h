// A controller over a fresh data block, a host buffer suite that counts its live buffers, and a
// fresh HOME so the support folders are the test's own.
#pragma once

#include "PinxoraControler.h"

#include <gtest/gtest.h>
#include <testsupport/FreshHome.h>
#include <testsupport/StandInBuffers.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace fixture {

using testsupport::gBasic;
using testsupport::gBufferFailAt;
using testsupport::gLiveBuffers;

// Lab <-> RGB stand-in that keeps the numbers (the tests here check the engine, not colour).
inline int16_t keepColors(int16_t, int16_t, int16_t*) { return 0; }

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        freshHome = std::make_unique<testsupport::FreshHome>(
            std::string("pxengine-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        home = freshHome->path();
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
        freshHome.reset();
    }
    std::string workPath(const std::string& name) const { return freshHome->workPath(name); }
    // A work image of w x h owned by the block (released by TearDown).
    uint8_t* makeWorkImage(int w, int h) {
        gMyData->workWidth = w;
        gMyData->workHeight = h;
        gMyData->workPixelCount = w * h;
        uint8_t* p = px->newBuffer(static_cast<size_t>(w) * h * 4);
        px->workPicture().adopt(p, nullptr, true);
        return p;
    }

    std::unique_ptr<testsupport::FreshHome> freshHome;
    std::filesystem::path home;
    std::unique_ptr<PinxoraData> block;
    std::unique_ptr<FilterRecord> record;
    std::unique_ptr<PinxoraControler> px;
    int liveAtStart = 0;
};

}  // namespace fixture
