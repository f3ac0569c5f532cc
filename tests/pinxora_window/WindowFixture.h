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
#include <testsupport/HostedControler.h>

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

class Window : public testsupport::HostedControler<Controler> {
protected:
    void TearDown() override {
        HostedControler::TearDown();
        tk::holdModifiers(0);
    }
    // Opens the main window as the entry's glue does (without its modal run).
    void opened() override { px->init(); }
    void closing() override { px->releaseSelectionBuffers(); }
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
};

}  // namespace wfix
