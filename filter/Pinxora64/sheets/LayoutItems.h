// The layout page and its movable items: the page (ContentView), the picture (proxyPreView),
// the logo (logoView), the free and template texts (movingText), the swatch card (swatchView)
// and its template colour well (movingWell).
//
// Every item is dragged to another place, or resized by its lower-right corner, inside its
// enclosing view by one tracking loop (trackItem) with a rule per class. The items draw their
// outline and handle while the layout editor is open (layoutEditMode 1).
#pragma once

#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Geometry.h>
#include <toolkit/View.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class NewLayoutController;
class swatchView;
// The editor open last, and the card filled last.
extern NewLayoutController* gNewLayoutController;
extern swatchView* gswatchview;

namespace layout {

// How an item's frame follows the pointer.
enum class DragRule {
    Free,          // page, card, colour well: y-up local coordinates
    AspectLocked,  // picture and logo: the ratio the frame had at the press
    Text,          // text fields: local coordinates y-down from the top-left
};

// Whether a press at `local` (the item's own coordinates) grabs the 10 x 10 handle.
bool inResizeZone(DragRule rule, tk::Point local, tk::Size size);
// One tracking step: the frame after a pointer movement of (dx, dy) in local coordinates,
// with its minimums and the clamps to the parent's size.
tk::Rect dragStep(DragRule rule, tk::Rect frame, bool resize, float aspect, float dx, float dy,
                  tk::Size parent);
// The drag from a press until the button comes up; a key pressed meanwhile beeps and moves
// nothing. `step` runs after each frame change with whether the drag resizes and the event's
// type.
using DragStep = std::function<void(bool resize, tk::EventType type)>;
void trackItem(tk::View& item, const tk::Event& down, DragRule rule, const DragStep& step = {});

// layoutEditMode of the record (false without a record).
bool editMode();
// The outline and the handle at the lower-right corner, while editing.
void drawEditFrame(tk::Context& ctx, const tk::View& item, tk::Color color);
// Blue when the editor holds the item in its selection, grey otherwise.
tk::Color selectionColor(const tk::View& item);

}  // namespace layout

// The page: transparent while editing, with its outline and handle; white otherwise.
class ContentView : public tk::View {
public:
    using tk::View::View;
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDown(const tk::Event& e) override;

    tk::Point startPoint;
    uint8_t resize = 0;
};

// The logo: an editable image view that keeps its proportions when resized and refits
// its frame to a dropped image.
class logoView : public tk::ImageView {
public:
    explicit logoView(const tk::Rect& frame);
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDown(const tk::Event& e) override;
    void draggingEnded(const tk::DraggingInfo& info) override;
    // Keeps origin and height; the width follows the image's proportions.
    void fitWidthToImage();

    tk::Point startPoint;
    uint8_t resize = 0;
};

// The swatch card's template colour well; its copies follow it at every drag step.
class movingWell : public tk::ColorWell {
public:
    explicit movingWell(const tk::Rect& frame) : tk::ColorWell(frame) {}
    void mouseDown(const tk::Event& e) override;

    tk::Point startPoint;
    uint8_t resize = 0;
};

// The picture item. It draws a display-sized copy of the design, so that a drag step does
// not scale the full picture.
class proxyPreView : public tk::ImageView {
public:
    explicit proxyPreView(const tk::Rect& frame) : tk::ImageView(frame) {}
    void setPicture(const tk::Image& picture);
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDown(const tk::Event& e) override;

    tk::Point startPoint;
    uint8_t resize = 0;

private:
    tk::Image display_;
};

// The swatch card: the template row (well, name, RGB, CMYK) and one copy of it a colour.
class swatchView : public tk::View {
public:
    using tk::View::View;
    static swatchView* shared() { return gswatchview; }
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDown(const tk::Event& e) override;

    // Fill: the template row shows colour 0 of the current colourway, a copy row each
    // further colour.
    void initCopyFields();
    // Rebuild: every copy dropped, then a fill.
    void resetCopyFields();
    // Restack: the copies take their templates' frames, hidden flags and fonts.
    void setCopyFields();
    // Hswatch: from the lowest shown template's bottom to the highest one's top.
    void getMaxY();
    void changeFont();

    tk::Point startPoint;
    uint8_t resize = 0;
    float Hswatch = 0;
    std::vector<tk::View*> copyObjects;
    std::vector<tk::View*> subArray;
};

// A text of the page or a template text of the card: selected, edited, moved and resized.
class movingText : public tk::TextField {
public:
    explicit movingText(const tk::Rect& frame, const std::string& text = {});
    bool isFlipped() const override { return true; }
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDown(const tk::Event& e) override;
    void textDidChange() override;
    void textDidEndEditing() override;
    void changeFont();

    tk::Point startPoint;
    uint8_t resize = 0;
};
