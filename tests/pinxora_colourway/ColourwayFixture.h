// The main window over a document of the test host, reduced to its four flat colours, with
// a swatch table filled by the test: the colour column and the colourway commands act on
// the controller's live record.
#pragma once

#include "PinxoraControler.h"
#include "window/VarianteView.h"

#include <common/ProtocolControler.h>
#include <host/FilterRun.h>
#include <host/Session.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/ScriptedUser.h>
#include <toolkit/UndoManager.h>
#include <toolkit/Window.h>

#include <gtest/gtest.h>
#include <testsupport/MainWindowTest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace cfix {

inline host::Document blocks(const std::vector<std::array<int, 3>>& colors) {
    const int n = static_cast<int>(colors.size());
    host::Document d = host::Document::make(4 * n, 4, host::ColorMode::RGB, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4 * n; ++x)
            for (int c = 0; c < 3; ++c) d.layers[0].color[c].set(x, y, colors[x / 4][c] / 255.0);
    return d;
}

inline const std::vector<std::array<int, 3>> kFour = {{220, 30, 40}, {20, 160, 60}, {30, 40, 200}, {240, 220, 40}};

class Colourway : public testsupport::MainWindowTest<> {
protected:

    // Opens the window on flat blocks of `colors` and reduces to as many colours.
    void openReduced(const std::vector<std::array<int, 3>>& colors = kFour) {
        open(blocks(colors));
        px->colorsWanted->typeText(std::to_string(colors.size()));
        px->computeReduction->performClick();
        ASSERT_EQ(int(s().colorCount), int(colors.size()));
    }

    PinxoraStateRecord& s() const { return gMyData->state; }
    varianteView& column() const { return *dynamic_cast<varianteView*>(px->variView); }
    colorNameTextField& field(int i) const { return *column().getColorNameField(int16_t(i)); }
    RGBColor& chosen(int i, int v = 0) const { return s().variantColors.at(v, i); }
    RGBColor& rendered(int i, int v = 0) const { return s().renderedColors.at(v, i); }
    std::string name(int i, int v = 0) const { return colourway::slotText(s().variantes[v].colorNames[i]); }

    // Appends a swatch with 16-bit components.
    int addSwatch(const std::string& n, int r, int g, int b) {
        const int j = s().swatchCount;
        SwatchRecord& sw = s().swatchTable[j];
        std::memset(&sw, 0, sizeof sw);
        sw.name.setRaw(n);
        sw.red = r;
        sw.green = g;
        sw.blue = b;
        s().swatchCount = int16_t(j + 1);
        return j;
    }

    std::vector<uint8_t> stateBytes() const {
        const auto* p = reinterpret_cast<const uint8_t*>(&gMyData->state);
        return {p, p + sizeof(PinxoraStateRecord)};
    }
    std::string undoName() const { return gProtocolController->undoManager().undoActionName(); }
    bool canUndo() const { return gProtocolController->undoManager().canUndo(); }

    // A click in the column at (x, y) of its own coordinates.
    void click(double x, double y, int clicks = 1) {
        tk::Event e;
        e.type = tk::EventType::LeftMouseDown;
        e.location = {x, y};
        e.clickCount = clicks;
        e.window = px->getPinxoraWindow();
        column().mouseDown(e);
    }
    static double rowY(int i) { return kColorRowsTop + kColorRowPitch * i + 8; }
};

inline bool sameColor(const RGBColor& a, const RGBColor& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

}  // namespace cfix
