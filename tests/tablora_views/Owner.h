// An owner of the colour views for the tests: the controller's side of their calls, kept
// as plain values and recorded in order.
#pragma once

#include "ChromaticCircleView.h"
#include "ColorViewsOwner.h"

#include <toolkit/Application.h>
#include <toolkit/Events.h>

#include <string>
#include <utility>
#include <vector>

// Stands in for the controller: the fields answer the getters, so a test sets up a case by
// assigning them. The calls that change or redraw something append to `calls`, and the harmony
// colours go to `wells` as index and colour. Neither list is emptied here, so a test clears them
// between steps.
struct TestOwner : ColorViewsOwner {
    tk::Color second = tk::Color::rgb(0.1, 0.7, 0.3);
    float luminosity = 0.7f;
    int16_t mode = 0;
    float tone = 100;
    bool absolute = true;
    // Not owned. While null, redrawCircle and setHarmonyColors are recorded but go no further; a
    // test sets it to let the bar's clicks reach a real wheel.
    chromaticCircleView* wheel = nullptr;
    std::vector<std::string> calls;
    std::vector<std::pair<int16_t, tk::Color>> wells;

    tk::Color getSecondColor() override { return second; }
    float getLuminosity() override { return luminosity; }
    int16_t getHarmonyMode() override { return mode; }
    float getAlpha() override { return 55; }
    float getToneShadeValue() override { return tone; }
    bool absoluteTone() override { return absolute; }
    void changeSecondColor(const tk::Color& c) override {
        second = c;
        // A pixel near the wheel's rim can have an alpha below 1; the kept colour is opaque
        // regardless.
        second.alpha = 1;
        calls.push_back("changeSecondColor");
    }
    void setoppositeColor(const tk::Color& c, int16_t index) override { wells.emplace_back(index, c); }
    void setLuminosity(float L) override {
        luminosity = L;
        second = tk::Color::hsb(second.hue(), second.saturation(), L);
        // std::to_string prints six decimals, so 0.25 is recorded as "setLuminosity 0.250000", the
        // text tests must compare with.
        calls.push_back("setLuminosity " + std::to_string(L));
    }
    void redrawCircle() override {
        calls.push_back("redrawCircle");
        if (wheel) wheel->drawOnce();
    }
    void setHarmonyColors() override {
        calls.push_back("setHarmonyColors");
        if (wheel) wheel->setHarmonyColors();
    }
};

inline tk::Event mouse(tk::EventType type, tk::Point p) {
    tk::Event e;
    e.type = type;
    e.location = p;
    e.locationInWindow = p;
    e.clickCount = type == tk::EventType::LeftMouseDragged ? 0 : 1;
    return e;
}

// Rounds to nearest, unlike the chart labels, which truncate: 0.5 gives 128 here and 127 in a
// label. Expects v of 0 or more.
inline int c255(double v) { return int(v * 255 + 0.5); }
