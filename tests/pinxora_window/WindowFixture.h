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
#include <testsupport/MainWindowTest.h>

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
    using PinxoraControler::showAlert;
};

using testsupport::fourBlocks;
using testsupport::rgbDoc;
using testsupport::setRGB;

class Window : public testsupport::MainWindowTest<Controler> {
protected:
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
