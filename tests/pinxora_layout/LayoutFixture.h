// The main window over four flat colours, reduced, with the layout editor opened on it (not
// run modally): the items, the editor and the renderer act on the controller's live record.
#pragma once

#include "PinxoraControler.h"
#include "sheets/LayoutEditor.h"
#include "sheets/LayoutPage.h"
#include "sheets/LayoutSheet.h"

#include <toolkit/Archive.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Foundation.h>
#include <toolkit/Timer.h>
#include <toolkit/Window.h>

#include <gtest/gtest.h>
#include <testsupport/MainWindowTest.h>

#include <memory>
#include <string>
#include <vector>

namespace lfix {

class Layout : public testsupport::MainWindowTest<> {
protected:
    void TearDown() override {
        ed.reset();
        testsupport::MainWindowTest<>::TearDown();
    }
    // Opens the window on four flat colours and reduces to four.
    void openReduced() {
        open(testsupport::fourBlocks());
        px->colorsWanted->typeText("4");
        px->computeReduction->performClick();
        ASSERT_EQ(int(gMyData->state.colorCount), 4);
    }
    void openEditor() { ed = std::make_unique<NewLayoutController>(); }
    PinxoraStateRecord& s() const { return gMyData->state; }

    // Posts `events` (in window coordinates of `item`'s window) from a timer, then presses
    // `item` at `local` as the user would: the item's tracking loop takes them.
    void drag(tk::View& item, tk::Point local, const std::vector<tk::Event>& events) {
        tk::Event down;
        down.type = tk::EventType::LeftMouseDown;
        down.window = item.window();
        down.locationInWindow = item.convertTo(local, nullptr);
        down.clickCount = 1;
        down.modifierFlags = tk::currentModifierFlags();
        auto timer = tk::Timer::scheduled(0.001, [events, &item](tk::Timer&) {
            for (tk::Event e : events) {
                e.window = item.window();
                tk::postEvent(e, &item);
            }
        }, false);
        item.mouseDown(down);
    }
    // A pointer event at `local` of `item` as it lies now.
    static tk::Event at(tk::View& item, tk::EventType type, tk::Point local) {
        tk::Event e;
        e.type = type;
        e.locationInWindow = item.convertTo(local, nullptr);
        return e;
    }
    static tk::Event key() {
        tk::Event e;
        e.type = tk::EventType::KeyDown;
        e.characters = "a";
        return e;
    }

    std::unique_ptr<NewLayoutController> ed;
};

// A page as the editor writes it, built without views: picture, logo, two texts, the card
// with `rows` rows, the stamp and the window-frame field.
inline tk::ArchivedView node(const std::string& cls, tk::Rect frame) {
    tk::ArchivedView v;
    v.className = cls;
    v.frame = frame;
    return v;
}

inline tk::ArchivedView textNode(const std::string& cls, tk::Rect frame, const std::string& text, double size = 12) {
    tk::ArchivedView v = node(cls, frame);
    v.text = text;
    v.font = tk::ArchivedFont{"Helvetica", size};
    return v;
}

inline tk::ArchivedView pageNode(int rows = 1) {
    tk::ArchivedView page = node("ContentView", {20, 20, 600, 800});
    page.children.push_back(node("proxyPreView", {50, 450, 300, 300}));
    page.children.push_back(node("logoView", {400, 700, 100, 100}));
    page.children.push_back(textNode("movingText", {50, 400, 300, 24}, "Spring"));
    page.children.push_back(textNode("movingText", {50, 370, 300, 24}, "Garden"));
    tk::ArchivedView card = node("swatchView", {50, 60, 500, 280});
    for (int i = 0; i < rows; ++i) {
        const double y = 240 - 40 * i;
        card.children.push_back(node(i == 0 ? "movingWell" : "ColorWell", {10, y, 30, 30}));
        card.children.push_back(textNode(i == 0 ? "movingText" : "TextField", {50, y + 5, 150, 20}, "n"));
        card.children.push_back(textNode(i == 0 ? "movingText" : "TextField", {210, y + 5, 120, 20}, "r"));
        card.children.push_back(textNode(i == 0 ? "movingText" : "TextField", {340, y + 5, 140, 20}, "c"));
    }
    page.children.push_back(std::move(card));
    page.children.push_back(textNode("TextField", {50, 20, 300, 20}, "user1     14 12 2026 16:42:51", 10));
    page.children.push_back(textNode("TextField", {0, 0, 10, 10}, "100 100 920 840 0 0 1440 900"));
    return page;
}

}  // namespace lfix
