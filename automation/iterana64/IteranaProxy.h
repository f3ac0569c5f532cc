// The repeat window's tiled preview: the repeat tile scaled to fit, every cell with its
// shift, mirror, scale and turn, a ring of wrapped cells around it, cell frames and the
// selected cell's handles. It is also the window's direct editor: a click selects a cell,
// a double click switches it on or off, the centre handle drags the offsets, a corner
// handle scales and turns the cell, and a cell dragged onto another copies its settings.
// It keeps no state of its own: all of it is the record's (gData).
#pragma once

#include <cstdint>

#include <toolkit/Pasteboard.h>
#include <toolkit/View.h>

namespace iterana {

class IteranaProxy : public tk::View, public tk::DropTarget, public tk::DraggingSource {
public:
    explicit IteranaProxy(const tk::Rect& frame);
    ~IteranaProxy() override;

    // The whole preview, into one off-screen bitmap over a host buffer (the dirty part is
    // not used); without a buffer, the frame alone.
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDown(const tk::Event& e) override;
    void mouseDragged(const tk::Event& e) override;
    tk::DragOperation draggingEntered(const tk::DraggingInfo& info) override;
    bool performDragOperation(const tk::DraggingInfo& info) override;

    // Selects the cell under p; a point outside the cells leaves the selection.
    void GetSelectedCell(tk::Point p);
    // The cell under p through h and v; false (and nothing written) outside the cells.
    bool GetDropCell(tk::Point p, int* h, int* v) const;
    // The selected cell's corner and centre handles, into the record.
    void SetCommandFields();
    int16_t isInScaleRot(tk::Point p) const;
    void SetDeplacement(tk::Point from, tk::Point to, float* dx, float* dy) const;
    // The factor of a corner drag, shown in the scale field; 0 when there is none (a point
    // on the cell's centre).
    float GeScaleFactor(tk::Point from, tk::Point to);
    // The signed turn of a corner drag (positive clockwise); its size goes to the rotation field.
    float GetAngle(tk::Point from, tk::Point to);
    bool IsQuadrant(tk::Point a, tk::Point b, float cx, float cy) const;

    // The image a cell drag shows: at most kDragSide a side, large enough for any turn.
    static constexpr int kDragSide = 130;
    tk::Image dragImageOfSelectedCell() const;

private:
    void offsetDrag(tk::Point p);
    void cornerDrag(tk::Point p);
    bool dragged_ = false;  // this press has started a cell drag
};

}  // namespace iterana
