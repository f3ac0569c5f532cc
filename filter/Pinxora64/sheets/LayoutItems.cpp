// The layout page's movable items: one tracking loop, a rule per class.
#include "sheets/LayoutItems.h"

#include "PinxoraControler.h"
#include "sheets/LayoutEditor.h"
#include "sheets/LayoutPage.h"

#include <pisupport/Support.h>

#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>
#include <toolkit/Text.h>

#include <algorithm>
#include <cmath>

// Lets the designer drag and resize the items of a layout page, and keeps the card's copied rows
// in step with its template row. Each item's mouseDown hands the press to trackItem, which pulls
// events itself and puts every pointer movement through dragStep to get the next frame. A callback
// after each step passes the change on: page and card resizes refresh the editor's sizes, while
// dragged wells and texts restack the copies through gswatchview. The card must be filled by
// initCopyFields before setCopyFields has anything to restack. Both globals may be null, so they
// are tested before use.
NewLayoutController* gNewLayoutController = nullptr;
swatchView* gswatchview = nullptr;

namespace layout {

// For a 100 x 40 item the handle needs x above 90, with y below 10 in y-up items and above 30 in
// text fields. drawEditFrame paints the handle by isFlipped() instead of by rule, so an item's
// rule and its flippedness have to agree.
bool inResizeZone(DragRule rule, tk::Point p, tk::Size size) {
    // The handle sits at the lower right: y-up items measure it from their bottom, text
    // fields (y-down) from their top.
    if (rule == DragRule::Text) return p.x > size.width - 10 && p.y > size.height - 10;
    return p.x > size.width - 10 && p.y < 10;
}

// F is in the parent's coordinates, dx and dy in the item's own. The movement is applied first,
// then the minimum size, then the clamps to the parent, so the later steps correct what the
// earlier ones produced.
tk::Rect dragStep(DragRule rule, tk::Rect F, bool resize, float a, float dx, float dy, tk::Size parent) {
    double &x = F.origin.x, &y = F.origin.y, &w = F.size.width, &h = F.size.height;
    const double SW = parent.width, SH = parent.height;
    if (rule == DragRule::Text) {
        // Local y grows downwards: a resize holds the top edge, a move follows the pointer.
        if (resize) {
            w += dx;
            h += dy;
        } else {
            x += dx;
        }
        // Serves both cases, because the frame's y grows upwards while dy is positive downwards.
        // Resizing from y 100, h 30 with dy 5 gives h 35 and y 95, so the top edge stays at 130.
        y -= dy;
        if (h < 20) h = 20;
        if (w < 20) w = 20;
        if (x < 0) x = 0;
        if (y < 0) y = 0;
        if (x + w > SW) {
            // The far edge stops one unit inside the parent: with SW 600 and x 500, a resize to w
            // 120 ends at w 99, while a move of that width ends at x 479.
            if (resize) w = SW - x - 1;
            else x = SW - w - 1;
        }
        if (y + h > SH) y = SH - h - 1;
        return F;
    }
    const bool locked = rule == DragRule::AspectLocked;
    if (resize) {
        w += dx;
        h -= dy;
        y += dy;
        if (locked) {
            // The larger pointer movement decides which side leads. With a = 2 and a 100 x 50
            // frame, dx 10 and dy -2 give w 110, and h becomes 55 instead of 52.
            if (std::fabs(dx) > std::fabs(dy)) h = w / a;
            else w = h * a;
        }
    } else {
        x += dx;
        y += dy;
    }
    if (h < 20) {
        h = 20;
        // Takes back the shift of the origin made above, so pulling the handle further up does not
        // push an item of minimum height along. From y 100, h 22, a dy of 5 gives h 17 and y 105,
        // which end as h 20 and y 100.
        y -= dy;
    }
    // A locked item's minimum width is scaled by its ratio, so that it matches the minimum height:
    // for a = 1.5 it is 30 x 20.
    const double minWidth = locked ? 20.0 * a : 20.0;
    if (w < minWidth) w = minWidth;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x + w > SW) {
        if (resize) {
            w = SW - x - 1;
            if (locked) h = w / a;
            y -= dy;
        } else {
            x = SW - w - 1;
        }
    }
    if (y + h > SH) {
        if (resize) {
            h = SH - y - 1;
            if (locked) w = h * a;
        } else {
            y = SH - h - 1;
        }
    }
    return F;
}

// Blocks in its own event loop until the button comes up or nextEvent yields nothing. Whether the
// drag resizes, and the ratio it keeps, are settled once at the press, so crossing the handle's
// edge later does not change the mode.
void trackItem(tk::View& item, const tk::Event& down, DragRule rule, const DragStep& step) {
    tk::Point start = down.locationIn(item);
    tk::Rect F = item.frame();
    const bool resize = inResizeZone(rule, start, F.size);
    const float aspect = F.height() > 0 ? float(F.width()) / float(F.height()) : 1.0f;
    for (;;) {
        const auto e = tk::nextEvent(tk::LeftMouseUpMask | tk::LeftMouseDraggedMask | tk::KeyDownMask);
        if (!e) return;
        if (e->type == tk::EventType::KeyDown) {
            tk::beep();
            continue;
        }
        const tk::Point p = e->locationIn(item);
        const float dx = float(p.x - start.x), dy = float(p.y - start.y);
        const tk::View* parent = item.superview();
        F = dragStep(rule, F, resize, aspect, dx, dy, parent ? parent->frame().size : tk::Size{});
        item.setFrame(F);
        // The same event is converted again because setFrame may have moved the item's local
        // coordinates under the pointer. The next delta then holds only new movement; with the old
        // start, a move already applied would be counted wrongly.
        start = e->locationIn(item);
        // Runs for the final mouse-up as well as for drags, so callbacks that want only one of
        // them check the type.
        if (step) step(resize, e->type);
        if (e->type == tk::EventType::LeftMouseUp) return;
    }
}

bool editMode() { return gMyData && gMyData->state.layoutSwitches[0] == 1; }

void drawEditFrame(tk::Context& ctx, const tk::View& item, tk::Color color) {
    const tk::Rect b = item.bounds();
    ctx.setFillColor(color);
    const bool flipped = item.isFlipped();
    ctx.fillRect(tk::Rect(b.width() - 10, flipped ? b.height() - 10 : 0, 10, 10));
    ctx.frameRect(b, 1);
}

tk::Color selectionColor(const tk::View& item) {
    const bool selected = gNewLayoutController && gNewLayoutController->isFieldSelected(&item);
    return selected ? tk::Color{0, 0, 0.8, 1} : tk::Color{0.5, 0.5, 0.5, 1};
}

}  // namespace layout

// ---- ContentView

void ContentView::draw(tk::Context& ctx, const tk::Rect&) {
    if (layout::editMode()) {
        layout::drawEditFrame(ctx, *this, tk::Color{0, 0, 0.5, 1});
    } else {
        ctx.setFillColor(tk::Color::white());
        ctx.fillRect(bounds());
    }
}

void ContentView::mouseDown(const tk::Event& e) {
    startPoint = e.locationIn(*this);
    resize = layout::inResizeZone(layout::DragRule::Free, startPoint, frame().size);
    // Only a resize changes the page size the editor shows, so plain moves skip the update.
    // trackItem works out start and mode from the event itself and does not read startPoint or
    // resize.
    layout::trackItem(*this, e, layout::DragRule::Free, [](bool resizing, tk::EventType) {
        if (resizing && gNewLayoutController) gNewLayoutController->updateCoordinates();
    });
}

// ---- logoView

logoView::logoView(const tk::Rect& frame) : tk::ImageView(frame) {
    setImageScaling(tk::ImageScaling::ProportionallyUpOrDown);
    setEditable(true);
}

void logoView::draw(tk::Context& ctx, const tk::Rect& dirty) {
    tk::ImageView::draw(ctx, dirty);
    if (layout::editMode()) layout::drawEditFrame(ctx, *this, layout::selectionColor(*this));
}

void logoView::mouseDown(const tk::Event& e) {
    startPoint = e.locationIn(*this);
    resize = layout::inResizeZone(layout::DragRule::AspectLocked, startPoint, frame().size);
    layout::trackItem(*this, e, layout::DragRule::AspectLocked);
}

void logoView::fitWidthToImage() {
    const tk::Image& im = image();
    // Leaves the frame alone without a usable image, and keeps the division below from meeting a
    // zero height. Otherwise a 300 x 100 image in a frame 40 high gives a width of 120.
    if (im.isNull() || im.height() <= 0) return;
    tk::Rect f = frame();
    f.size.width = f.height() * double(float(im.width()) / float(im.height()));
    setFrame(f);
}

void logoView::draggingEnded(const tk::DraggingInfo& info) {
    // The base class goes first, so that the fit uses the image as it stands after the drop has
    // been handled.
    tk::ImageView::draggingEnded(info);
    fitWidthToImage();
    setNeedsDisplay();
}

// ---- movingWell

void movingWell::mouseDown(const tk::Event& e) {
    startPoint = e.locationIn(*this);
    resize = layout::inResizeZone(layout::DragRule::Free, startPoint, frame().size);
    layout::trackItem(*this, e, layout::DragRule::Free, [](bool, tk::EventType type) {
        // The copies follow with the row pitch measured last: setCopyFields reads Hswatch, which
        // is renewed by getMaxY when the card draws or is filled.
        if (type == tk::EventType::LeftMouseDragged && gswatchview) gswatchview->setCopyFields();
    });
}

// ---- proxyPreView

void proxyPreView::setPicture(const tk::Image& picture) {
    setImage(picture);
    // Emptied before anything can return early, so a null picture or a failed bitmap context never
    // leaves the previous picture on show.
    display_ = tk::Image();
    if (picture.isNull()) return;
    // A copy of at most 1024 pixels a side: plenty for the page on screen, and cheap to draw
    // at every drag step.
    constexpr int kSide = 1024;
    const int w = picture.width(), h = picture.height();
    if (w <= kSide && h <= kSide) {
        display_ = picture;
        return;
    }
    const double k = double(kSide) / std::max(w, h);
    // A 4096 x 2048 picture gives k = 0.25 and a copy of 1024 x 512. The lower bound of 1 keeps a
    // very thin picture from rounding down to an empty side.
    const int dw = std::max(1, int(w * k)), dh = std::max(1, int(h * k));
    tk::BitmapContext copy(dw, dh, picture.colorSpace());
    if (!copy.isValid()) return;
    copy.setInterpolationQuality(tk::InterpolationQuality::High);
    copy.drawImage(tk::Rect(0, 0, dw, dh), picture);
    display_ = copy.makeImage();
}

void proxyPreView::draw(tk::Context& ctx, const tk::Rect&) {
    const tk::Rect b = bounds();
    if (!display_.isNull() && display_.width() > 0 && display_.height() > 0) {
        // Proportionally up or down, centred.
        const double k = std::min(b.width() / display_.width(), b.height() / display_.height());
        const double w = display_.width() * k, h = display_.height() * k;
        ctx.setInterpolationQuality(tk::InterpolationQuality::Medium);
        ctx.drawImage(tk::Rect((b.width() - w) / 2, (b.height() - h) / 2, w, h), display_);
    }
    if (layout::editMode()) layout::drawEditFrame(ctx, *this, layout::selectionColor(*this));
}

void proxyPreView::mouseDown(const tk::Event& e) {
    startPoint = e.locationIn(*this);
    resize = layout::inResizeZone(layout::DragRule::AspectLocked, startPoint, frame().size);
    layout::trackItem(*this, e, layout::DragRule::AspectLocked);
}

// ---- swatchView

void swatchView::draw(tk::Context& ctx, const tk::Rect&) {
    if (!layout::editMode()) return;
    layout::drawEditFrame(ctx, *this, layout::selectionColor(*this));
    // The height has to be measured before restacking, since setCopyFields derives the row pitch
    // from Hswatch.
    getMaxY();
    setCopyFields();
}

void swatchView::mouseDown(const tk::Event& e) {
    startPoint = e.locationIn(*this);
    resize = layout::inResizeZone(layout::DragRule::Free, startPoint, frame().size);
    layout::trackItem(*this, e, layout::DragRule::Free, [](bool resizing, tk::EventType) {
        if (resizing && gNewLayoutController) gNewLayoutController->updateCoordinates();
    });
}

namespace {
// Computes the texts and well colour of colour k in the current variant, or in variant 0 without a
// record. Conversion goes through the controller if there is one, otherwise straight to the host
// function.
layout::CardRow rowOf(int k) {
    PinxoraControler* c = gPinxoraControler;
    return layout::cardRow(gMyData ? int(gMyData->state.currentVariant) : 0, k,
                           [c](int16_t s, int16_t r, int16_t v[4]) -> int16_t {
                               return c ? c->convertColor(s, r, v) : HostCSConvertColor(s, r, v);
                           });
}

// j is the place in the row: 0 well, 1 name, 2 RGB, 3 CMYK. An item of another class than its
// place calls for is left unchanged.
void showRow(tk::View* item, int j, const layout::CardRow& row) {
    if (j == 0) {
        if (auto* well = dynamic_cast<tk::ColorWell*>(item)) well->setColor(row.well);
        return;
    }
    if (auto* text = dynamic_cast<tk::TextField*>(item))
        text->setStringValue(j == 1 ? row.name : j == 2 ? row.rgb : row.cmyk);
}

tk::Rect movedDown(const tk::Rect& f, float by) { return tk::Rect(f.x(), f.y() - double(by), f.width(), f.height()); }
}  // namespace

// Expects the card to hold only its template row, in the order well, name, RGB, CMYK. Every
// subview found is taken as a template, so copies from an earlier fill must be removed first, as
// resetCopyFields does.
void swatchView::initCopyFields() {
    const std::vector<tk::View*> V = subviews();
    gswatchview = this;
    subArray.clear();
    const layout::CardRow first = rowOf(0);
    for (size_t i = 0; i < V.size(); ++i) {
        showRow(V[i], int(i % 4), first);
        subArray.push_back(V[i]);
    }
    getMaxY();
    copyObjects.clear();
    if (subArray.size() < 4) return;
    const int count = gMyData ? layout::heldCount(gMyData->state.colorCount) : 0;
    // Starts at 1 because the template row itself shows colour 0. With Hswatch 40, colour 1 sits
    // 50 below the template and colour 2 sits 100 below.
    for (int k = 1; k < count; ++k) {
        const layout::CardRow row = rowOf(k);
        const float down = (Hswatch + 10) * float(k);
        auto well = std::make_unique<tk::ColorWell>(movedDown(subArray[0]->frame(), down), row.well);
        well->setBordered(false);
        well->setHidden(subArray[0]->isHidden());
        // The card takes over the view and copyObjects keeps a plain pointer. The order of adding,
        // four per colour in template order, is what setCopyFields uses to find each copy's
        // template.
        copyObjects.push_back(addSubview(std::move(well)));
        for (int j = 1; j <= 3; ++j) {
            auto* source = dynamic_cast<tk::TextField*>(subArray[size_t(j)]);
            auto text = std::make_unique<tk::TextField>(movedDown(subArray[size_t(j)]->frame(), down));
            text->setHidden(subArray[size_t(j)]->isHidden());
            text->setAllowsEditingTextAttributes(true);
            text->setBordered(false);
            text->setDrawsBackground(false);
            text->setStringValue(j == 1 ? row.name : j == 2 ? row.rgb : row.cmyk);
            if (source) text->setFont(source->font());
            copyObjects.push_back(addSubview(std::move(text)));
        }
    }
}

// Relies on the templates being the first four subviews, with the copies added behind them.
// copyObjects is cleared because its pointers refer to the views just removed.
void swatchView::resetCopyFields() {
    while (subviews().size() > 4) subviews().back()->removeFromSuperview();
    copyObjects.clear();
    initCopyFields();
}

void swatchView::getMaxY() {
    float lowest = 200000, highest = 0;
    for (size_t i = 0; i < subArray.size() && i < 4; ++i) {
        // Hidden templates do not count, so hiding the tallest item closes up the rows. Shown
        // items spanning y 10 to 50 and 30 to 44 give Hswatch 40.
        if (subArray[i]->isHidden()) continue;
        const tk::Rect f = subArray[i]->frame();
        lowest = std::min(lowest, float(f.y()));
        highest = std::max(highest, float(f.y() + f.height()));
    }
    Hswatch = highest - lowest;
}

void swatchView::setCopyFields() {
    const size_t T = subArray.size();
    if (T == 0) return;
    for (size_t i = 0; i < copyObjects.size(); ++i) {
        tk::View* copy = copyObjects[i];
        const tk::View* source = subArray[i % T];
        // Integer division gives the row and the remainder the template. With four templates, copy
        // 5 follows template 1 in row 5 / 4 + 1 = 2, which is 100 down for Hswatch 40.
        const float down = (Hswatch + 10) * float(i / T + 1);
        const tk::Rect f = movedDown(source->frame(), down);
        // Views are touched only where something differs, which matters because draw calls this on
        // every pass while editing.
        if (copy->frame() != f) copy->setFrame(f);
        if (copy->isHidden() != source->isHidden()) copy->setHidden(source->isHidden());
        auto* to = dynamic_cast<tk::Control*>(copy);
        const auto* from = dynamic_cast<const tk::Control*>(source);
        if (to && from && !(to->font() == from->font())) to->setFont(from->font());
    }
}

void swatchView::changeFont() {
    if (gswatchview) gswatchview->setCopyFields();
}

// ---- movingText

movingText::movingText(const tk::Rect& frame, const std::string& text) : tk::TextField(frame, text) {
    setAllowsEditingTextAttributes(true);
}

void movingText::draw(tk::Context& ctx, const tk::Rect& dirty) {
    tk::TextField::draw(ctx, dirty);
    if (layout::editMode()) layout::drawEditFrame(ctx, *this, layout::selectionColor(*this));
}

void movingText::mouseDown(const tk::Event& e) {
    startPoint = e.locationIn(*this);
    if (gNewLayoutController)
        gNewLayoutController->setSelectedField((tk::currentModifierFlags() & tk::ShiftKey) ? 1 : 0, this);
    selectText();
    resize = layout::inResizeZone(layout::DragRule::Text, startPoint, frame().size);
    layout::trackItem(*this, e, layout::DragRule::Text, [](bool, tk::EventType type) {
        if (type == tk::EventType::LeftMouseDragged && gswatchview) gswatchview->setCopyFields();
    });
}

void movingText::textDidChange() {
    tk::TextField::textDidChange();
    // Restacking carries over frames, hidden flags and fonts but no strings, so the copies keep
    // the texts of their own colours.
    if (gswatchview) gswatchview->setCopyFields();
}

void movingText::textDidEndEditing() {
    // The text is the field's own already; editing ends here without more.
    tk::TextField::textDidEndEditing();
}

void movingText::changeFont() {
    // Goes through the card filled last, whose copies then take over their templates' fonts.
    if (gswatchview) gswatchview->setCopyFields();
}
