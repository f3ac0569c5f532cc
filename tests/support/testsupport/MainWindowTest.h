// The main window opened over a document of the test host, as the entry's glue opens it
// (without its modal run): the fixture of the window, palette and colourway tests, with
// the small designs they open.
#pragma once

#include "PinxoraControler.h"

#include <host/Document.h>
#include <toolkit/Events.h>
#include <toolkit/ScriptedUser.h>

#include <testsupport/HostedControler.h>

#include <array>
#include <functional>

namespace testsupport {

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

template <class Controler = PinxoraControler>
class MainWindowTest : public HostedControler<Controler> {
protected:
    void TearDown() override {
        tk::script::reset();
        HostedControler<Controler>::TearDown();
        tk::holdModifiers(0);
    }
    void opened() override { this->px->init(); }
    // The window's buffers are released where the run ends; tests end runs without a modal loop.
    void closing() override { this->px->releaseSelectionBuffers(); }
};

}  // namespace testsupport
