// The main window over a document of the test host, with the found-colours palette as the
// window made it; events go to the palette's handlers and drops through the toolkit's
// synchronous drop, as a drag would end there.
#pragma once

#include "PinxoraControler.h"
#include "window/FoundColors.h"
#include "window/PinxoraView.h"

#include <common/ProtocolControler.h>
#include <host/FilterRun.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Pasteboard.h>
#include <toolkit/UndoManager.h>
#include <toolkit/Window.h>

#include <gtest/gtest.h>
#include <testsupport/MainWindowTest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace palette {

struct Controler : PinxoraControler {};

using testsupport::fourBlocks;
using testsupport::rgbDoc;

using Plane = std::vector<uint8_t>;

class Palette : public testsupport::MainWindowTest<Controler> {
protected:

    PinxoraStateRecord& state() { return gMyData->state; }
    FoundColors& view() {
        EXPECT_NE(gFoundColors, nullptr);
        return *gFoundColors;
    }
    size_t pixels() const { return size_t(int32_t(gMyData->workWidth)) * size_t(int32_t(gMyData->workHeight)); }

    // Opens the four blocks and reduces them to four colours.
    void openReduced() {
        open(fourBlocks());
        px->colorsWanted->typeText("4");
        px->computeReduction->performClick();
        ASSERT_EQ(state().colorCount, 4);
        ASSERT_EQ(pixels(), 64u);
    }

    Plane plane(int c) const {
        std::ifstream in(workPath("com_VlxPnxLayer_" + std::to_string(c) + ".bld"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void setPlane(int c, const Plane& p) { px->saveAlphaChannel(int16_t(c), p.data(), double(p.size())); }
    Plane filled(uint8_t v) const { return Plane(pixels(), v); }

    // Marks pixels as selected (0) in the selection map; the rest are not (255).
    void select(const std::vector<size_t>& at, int color) {
        uint8_t* map = px->liveSelectionMap();
        ASSERT_NE(map, nullptr);
        std::memset(map, 255, pixels());
        for (size_t i : at) map[i] = 0;
        state().selectionColor = int16_t(color);
        state().selectionShown = 1;
    }

    // A point in the middle of a row, at x.
    static tk::Point rowPoint(int row, double x = 60) { return {x, kColorRowsTop + kColorRowPitch * row + 8}; }

    tk::Event event(tk::EventType type, tk::Point at, unsigned flags = 0) {
        tk::Event e;
        e.type = type;
        e.location = at;
        e.locationInWindow = view().convertTo(at, nullptr);
        e.modifierFlags = flags;
        e.clickCount = 1;
        e.window = px->getPinxoraWindow();
        return e;
    }
    void click(int row, double x = 60, unsigned flags = 0) {
        view().mouseDown(event(tk::EventType::LeftMouseDown, rowPoint(row, x), flags));
    }
    void rightClick(int row) { view().rightMouseDown(event(tk::EventType::RightMouseDown, rowPoint(row))); }

    // A colour drop on `row` as from `source` (the palette's own drag, the preview's, ...).
    tk::DropResult dropOn(int row, tk::View* source) {
        return tk::dropColor(view(), rowPoint(row), tk::Color::rgb(0.5, 0.5, 0.5), {}, source);
    }
    // The palette's own drag: the active colour `from` dropped on row `into`.
    tk::DropResult paletteDrop(int from, int into) {
        click(from);
        return dropOn(into, &view());
    }

    int undoSteps() const { return gProtocolController ? gProtocolController->undoManager().undoCount() : -1; }
    std::string lastStep() const { return gProtocolController ? gProtocolController->undoManager().undoActionName() : ""; }

    std::vector<uint8_t> stateBytes() const {
        const auto* p = reinterpret_cast<const uint8_t*>(&gMyData->state);
        return {p, p + sizeof(PinxoraStateRecord)};
    }
};

}  // namespace palette
