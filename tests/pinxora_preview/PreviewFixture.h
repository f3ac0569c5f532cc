// A controller over a fresh data block, a host buffer suite that counts its live buffers, a
// fresh HOME for the work planes, and a small window with the preview in a scroll view and
// the selection controls, bound to the controller's outlets.
#pragma once

#include "PinxoraControler.h"
#include "window/PinxoraView.h"

#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Graphics.h>
#include <toolkit/View.h>
#include <toolkit/Window.h>

#include <gtest/gtest.h>
#include <testsupport/FreshHome.h>
#include <testsupport/StandInBuffers.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace preview {

using testsupport::gBasic;
using testsupport::gLiveBuffers;

// RGB -> Lab stand-in: L = r, a = g, b = b, so the stored Lab shows what was converted.
inline int16_t keepColors(int16_t, int16_t, int16_t*) { return 0; }

// Two blobs of full colour ('0') split by a column without the colour ('.'), a diagonal
// touch at the lower right, and a half-covered patch ('4' = 100): 8 x 5.
inline const std::vector<std::string> kBlobs = {
    "00.00...",
    "00.00...",
    "...00..4",
    "......04",
    ".....0.4",
};

class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        tk::loadApplication();
        freshHome = std::make_unique<testsupport::FreshHome>(
            std::string("pxpreview-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        home = freshHome->path();
        block = std::make_unique<PinxoraData>();
        std::memset(block.get(), 0, sizeof *block);
        gMyData = block.get();
        gMyData->zoomFactor = 1.0f;
        gMyData->state.displayMode = 1;
        record = std::make_unique<FilterRecord>();
        std::memset(record.get(), 0, sizeof *record);
        record->imageMode = plugInModeRGBColor;
        gFilterRecord = record.get();
        sSPBasic = &gBasic;
        px = std::make_unique<PinxoraControler>();
        gPinxoraControler = px.get();
        px->colorConverter = keepColors;
        PinxoraControler::dropPlaneCache();
        liveAtStart = gLiveBuffers;
    }
    void TearDown() override {
        px->releaseSelectionBuffers();
        PinxoraControler::setCurrentPicture(nullptr);
        px->releaseWorkImages();
        EXPECT_EQ(gLiveBuffers, liveAtStart) << "host buffers left behind";
        px->pinxoraView = nullptr;
        window.reset();
        px.reset();
        gMyData = nullptr;
        gFilterRecord = nullptr;
        PinxoraControler::dropPlaneCache();
        freshHome.reset();
    }

    // A picture of w x h with plane 0 as given (rows top first), the selection buffers, and
    // the window with its controls: tolerance `tolerance`, contiguous `contiguous`.
    void setUpPicture(int w, int h, const std::vector<uint8_t>& plane0, int tolerance = 0, bool contiguous = true) {
        ASSERT_EQ(plane0.size(), size_t(w) * size_t(h));
        gMyData->workWidth = w;
        gMyData->workHeight = h;
        gMyData->workPixelCount = w * h;
        gMyData->state.colorTableCount = 2;
        px->saveAlphaChannel(0, plane0.data(), double(plane0.size()));
        ASSERT_TRUE(px->makeSelectionBuffers());
        buildWindow(tolerance, contiguous);
    }

    void buildWindow(int tolerance, bool contiguous) {
        window = std::make_unique<tk::Window>("PreviewTest", tk::Rect{0, 0, 400, 300});
        tk::View* content = window->contentView();
        auto* scroll = content->add<tk::ScrollView>(tk::Rect{0, 0, 300, 200});
        view = scroll->setDocumentView(std::make_unique<PinxoraView>(tk::Rect{0, 0, 10, 10}));
        view->setOutlet("pinxoraView");
        view->setProxyScrollValues();
        px->pinxoraView = view;
        px->previewScroll = scroll;
        px->multiField = content->add<tk::TextField>(tk::Rect{310, 10, 60, 20}, std::to_string(tolerance));
        px->contiguousCheck = content->add<tk::Button>(tk::Rect{310, 40, 80, 20}, "Contiguous", tk::ButtonType::CheckBox);
        px->contiguousCheck->setState(contiguous ? 1 : 0);
        px->minRangeSelect = content->add<tk::TextField>(tk::Rect{310, 70, 40, 20}, "0");
        px->maxRangeSelect = content->add<tk::TextField>(tk::Rect{350, 70, 40, 20}, "100");
        px->minSelector = content->add<tk::Slider>(tk::Rect{310, 100, 80, 20}, 0, 100, 0);
        px->maxSelector = content->add<tk::Slider>(tk::Rect{310, 130, 80, 20}, 0, 100, 100);
    }

    // The map as rows of '#' (selected) and '.' (not), top row first.
    std::string mapPicture() const {
        std::string out;
        const uint8_t* m = px->liveSelectionMap();
        for (int y = 0; y < gMyData->workHeight; ++y) {
            for (int x = 0; x < gMyData->workWidth; ++x) {
                const uint8_t v = m[y * gMyData->workWidth + x];
                out += v == 0 ? '#' : (v == 255 ? '.' : '?');
            }
            out += '\n';
        }
        return out;
    }

    // Plane bytes from rows of characters: '0'..'9' = value x 25 (so '9' is 225), '.' = 255.
    static std::vector<uint8_t> plane(const std::vector<std::string>& rows) {
        std::vector<uint8_t> p;
        for (const auto& r : rows)
            for (char c : r) p.push_back(c == '.' ? 255 : uint8_t((c - '0') * 25));
        return p;
    }

    // A mouse event at a view point, with modifier flags.
    tk::Event event(tk::EventType type, tk::Point at, unsigned flags = 0) const {
        tk::Event e;
        e.type = type;
        e.locationInWindow = view->convertTo(at, nullptr);
        e.location = at;
        e.modifierFlags = flags;
        e.clickCount = 1;
        e.window = window.get();
        return e;
    }
    // The view point at the centre of picture pixel (x, y) at the current zoom.
    tk::Point viewPoint(int x, int y) const {
        const double z = gMyData->zoomFactor;
        return {(x + 0.5) * z, view->bounds().height() - (y + 0.5) * z};
    }

    std::unique_ptr<testsupport::FreshHome> freshHome;
    std::filesystem::path home;
    std::unique_ptr<PinxoraData> block;
    std::unique_ptr<FilterRecord> record;
    std::unique_ptr<PinxoraControler> px;
    std::unique_ptr<tk::Window> window;
    PinxoraView* view = nullptr;
    int liveAtStart = 0;
};

}  // namespace preview
