// The swatch list of the main window: the document view of swatchScrollView, one row a
// swatch of the record's swatch table (a colour chip and the name), the click that selects
// a swatch and the drag of its colour. The view keeps nothing of its own: it draws and
// edits the record. The name search over the list lives in the controller.
#pragma once

#include "PinxoraControler.h"

#include <common/FoundEntry.h>
#include <toolkit/Events.h>
#include <toolkit/Geometry.h>
#include <toolkit/View.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tk { class Context; class Timer; }

class SwatchList : public tk::View {
public:
    // Row geometry, in points from the top-left corner of the (flipped) list.
    static constexpr double kRowPitch = 22;
    static constexpr double kNameFontSize = 12;
    static constexpr double kNameRightMargin = 6;
    static tk::Rect chipRect(int row) { return {5, kRowPitch * row + 5, 32, 16}; }
    static tk::Point nameBaseline(int row) { return {42, kRowPitch * row + 18}; }
    tk::Rect selectionRect(int row) const { return {4, kRowPitch * row + 4, bounds().width() - 5, 18}; }

    explicit SwatchList(const tk::Rect& frame);
    ~SwatchList() override;

    bool isFlipped() const override { return true; }
    bool fromSwatch() const { return false; }
    // The height follows the record's swatch count (22 points a row); origin and width stay.
    void setScrollSize();
    // The first row shown when the list is scrolled to `fraction` (0..1) of its rows.
    int setScrollPos(float fraction) const;
    void viewDidEndLiveResize() override;
    static void objRGBToCGColor(const RGBColor& colour, float out[4]);

    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDown(const tk::Event& e) override;
    void mouseDragged(const tk::Event& e) override;
    // The selected swatch's name, as the scripted user's `expect` reads the list.
    std::string displayedText() const override;

    // The swatches of the record (its count held to the table).
    static int rowCount();
    // The 16-bit colour of a record row.
    static RGBColor rowColor(int row);
    // A record name as text (the record keeps Mac Roman).
    static std::string rowName(int row);

private:
    // setScrollSize from the run loop: when the list is made, the window's initialiser has
    // yet to load the preferences that hold the list.
    void setScrollSizeSoon();
    // A press gives at most one drag: a drag that ends at once (offscreen, scripted) must
    // not start again at every later drag event of the same press.
    bool dragStarted_ = false;
    // Cleared when the view goes, so a resize asked for while drawing never reaches it later.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The controller's name-search state: the hits of the last search in record order, their
// count, the hit shown last, whether the last step went backwards, and the pending timer.
struct PinxoraControler::SwatchSearch {
    std::vector<common::FoundEntry> lostAndFound;
    uint64_t LAFCount = 0;
    uint64_t LastShown = 0;
    uint8_t sens = 0;
    std::shared_ptr<tk::Timer> queryStartTimer;

    SwatchSearch() { lostAndFound.reserve(25); }
    ~SwatchSearch();
    SwatchSearch(const SwatchSearch&) = delete;
    SwatchSearch& operator=(const SwatchSearch&) = delete;
};

// How long after the last keystroke the search runs.
constexpr double kSwatchSearchDelay = 0.25;
