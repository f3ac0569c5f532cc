// The found-colours palette of the main window: one row per found colour with an eye that
// shows or hides the colour, a chip of the colour and a note button. A click makes a colour
// the active one, a right click removes it, a drag takes the active colour out as a colour,
// and drops merge colours (palette onto palette), move the preview's selection into a colour
// (preview onto a row) or split it off as a new colour (preview below the last row).
//
// The view keeps no state of its own: everything it shows and changes lies in the data
// block's record and in the coverage-plane files.
#pragma once

#include "PinxoraData.h"

#include <toolkit/Events.h>
#include <toolkit/Geometry.h>
#include <toolkit/Pasteboard.h>
#include <toolkit/View.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tk { class Context; }

class FoundColors : public tk::View, public tk::DropTarget, public tk::DraggingSource {
public:
    explicit FoundColors(const tk::Rect& frame);
    ~FoundColors() override;

    // Registers the colour pasteboard type as the accepted drag type.
    void initWithFrame(const tk::Rect& frame);
    bool isFlipped() const override { return true; }

    void mouseDown(const tk::Event& e) override;
    void rightMouseDown(const tk::Event& e) override;
    // Takes colour `row` out of the tables (entries after it move up one place, in the found
    // colours and in every colourway's colours, rendered colours and names). Rows outside
    // 0 .. colorCount-1 change nothing.
    void deleteActiveColor(int16_t row);
    // 8-bit components as 0..1 with alpha 1.
    static void objRGBToCGColor(const RGBColor& c, float out[4]);
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDragged(const tk::Event& e) override;

    tk::DragOperation draggingEntered(const tk::DraggingInfo& info) override;
    bool prepareForDragOperation(const tk::DraggingInfo& info) override;
    bool performDragOperation(const tk::DraggingInfo& info) override;

    // Plane operations. Each refuses, telling the designer why and changing nothing, when a
    // plane it needs cannot be loaded at the working size or an index lies outside the
    // colours; the answer is whether the operation took place.
    //
    // Merges colour `from` into colour `into` (with Option held, weighted by the colours'
    // weights) and removes `from`.
    bool MergeLayers(int16_t from, int16_t into);
    // Splits the selected pixels of the selection's colour off as a new colour.
    bool addColorLayer();
    // Moves the selected pixels of the selection's colour into colour `target`.
    bool mergeDropLayer(int16_t target);

    // The row of a point in the palette's own coordinates (may lie beyond the colours).
    static int rowAt(tk::Point p);

private:
    // Tells the designer that an operation did not take place.
    void refuse(const std::string& message, const std::string& informative) const;
    // True when each plane of `colors` loads at the working size; else refuses with `what`.
    bool planesLoad(const std::vector<int>& colors, const char* what) const;
    void afterPlaneChange();
};

// The palette of the open main window; null when none exists.
extern FoundColors* gFoundColors;

// The palette's images ("EyeOpen", "EyeClosed", "ColorDetail", 16 x 16) as GIF bytes; empty
// for an unknown name.
std::vector<uint8_t> foundColorsImageGIF(const std::string& name);
// Registers those images with the bundle "com.velorix.pinxora" (type "gif") unless the bundle
// already has them; safe to call more than once.
void registerFoundColorsImages();
