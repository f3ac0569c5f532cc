// A document of the test host, the filter's data block and the main window's controller over
// them, with a fresh HOME so the support folders are the test's own.
#pragma once

#include "PinxoraControler.h"

#include <common/ProtocolControler.h>
#include <host/FilterRun.h>
#include <host/Session.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Window.h>

#include <gtest/gtest.h>
#include <testsupport/FreshHome.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace wfix {

namespace fs = std::filesystem;

// The window's buffers are released where the run ends; tests end runs without a modal loop.
struct Controler : PinxoraControler {
    using PinxoraControler::protocol_;
};

inline void setRGB(host::Document& d, int layer, int x, int y, std::array<int, 3> c) {
    for (int i = 0; i < 3; ++i) d.layers[layer].color[i].set(x, y, c[i] / 255.0);
}

inline host::Document rgbDoc(int w, int h, const std::function<std::array<int, 3>(int, int)>& f) {
    host::Document d = host::Document::make(w, h, host::ColorMode::RGB, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setRGB(d, 0, x, y, f(x, y));
    return d;
}

// Four flat colour blocks side by side, 4 pixels each, over 16 x 4.
inline host::Document fourBlocks() {
    static const std::array<int, 3> colors[4] = {{220, 30, 40}, {20, 160, 60}, {30, 40, 200}, {240, 220, 40}};
    return rgbDoc(16, 4, [](int x, int) { return colors[x / 4]; });
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        freshHome = std::make_unique<testsupport::FreshHome>(
            std::string("pxwin-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        home = freshHome->path();
        session = std::make_unique<host::Session>();
        block = std::make_unique<PinxoraData>();
        std::memset(block.get(), 0, sizeof *block);
        gMyData = block.get();
        PinxoraControler::dropPlaneCache();
    }
    void TearDown() override {
        close();
        tk::holdModifiers(0);
        EXPECT_EQ(session->liveBuffers(), 0u) << "host buffers left behind";
        gFilterRecord = nullptr;
        sSPBasic = nullptr;
        gMyData = nullptr;
        session.reset();
        PinxoraControler::dropPlaneCache();
        freshHome.reset();
    }
    // Opens the main window on `d` as the entry's glue does (without its modal run).
    void open(host::Document d) {
        doc = std::make_unique<host::Document>(std::move(d));
        session->activeDocument = doc.get();
        run = std::make_unique<host::FilterRun>(*session, *doc, "Pinxora64");
        gFilterRecord = run->record();
        sSPBasic = gFilterRecord->sSPBasic;
        px = std::make_unique<Controler>();
        px->runAlert = [this](const AlertRequest& r) {
            alerts.push_back(r);
            return answer;
        };
        px->init();
    }
    void close() {
        if (!px) return;
        PinxoraControler::setCurrentPicture(nullptr);
        px->releaseSelectionBuffers();
        px->releaseWorkImages();
        px.reset();
        run.reset();
    }
    std::string workPath(const std::string& name) const { return (home / ".local/share/VPlugSuport" / name).string(); }
    static std::vector<uint8_t> readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<uint8_t> plane(int c) const {
        return readFile(workPath("com_VlxPnxLayer_" + std::to_string(c) + ".bld"));
    }
    // Types the count and presses the reduction button.
    void reduceTo(int n) {
        px->colorsWanted->typeText(std::to_string(n));
        px->computeReduction->performClick();
    }
    const PinxoraStateRecord& state() const { return gMyData->state; }

    std::unique_ptr<testsupport::FreshHome> freshHome;
    fs::path home;
    std::unique_ptr<host::Session> session;
    std::unique_ptr<host::Document> doc;
    std::unique_ptr<host::FilterRun> run;
    std::unique_ptr<PinxoraData> block;
    std::unique_ptr<Controler> px;
    std::vector<AlertRequest> alerts;
    int answer = 1;
};

}  // namespace wfix
