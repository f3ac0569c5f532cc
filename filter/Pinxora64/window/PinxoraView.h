// The preview of the main window: the document view of the preview scroll view. It draws the
// current picture at the zoom in the way the display mode asks, lays a red veil over the
// selected pixels and carries the select, pipette and zoom tools with their cursors.
// It renders nothing itself: the controller fills currentPicture and asks for a redisplay.
#pragma once

#include <toolkit/Events.h>
#include <toolkit/Geometry.h>
#include <toolkit/View.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tk { class Context; class Image; }

class PinxoraView : public tk::View {
public:
    explicit PinxoraView(const tk::Rect& frame);

    // Set-up with a frame: the frame, cursor updates while the window is key, and the
    // cursor images registered with the plug-in's bundle.
    void initWithFrame(const tk::Rect& frame);
    void viewDidEndLiveResize() override;
    // Frame and bounds at the picture's size at the current zoom.
    void setProxyScrollValues();

    // The cursor of the image resource `name` (type "gif") with its hot spot (image pixels
    // from the top-left); none when the image cannot be loaded. Nothing is cached.
    static std::optional<tk::Cursor> GetTheCursor(const std::string& name, tk::Point hotSpot);
    // The cursor image of a tool for the modifier flags, display mode and zoom; null for a
    // tool value that has none. The hot spot goes with it.
    static const char* cursorNameFor(int tool, unsigned flags, int displayMode, float zoom,
                                     tk::Point* hotSpot = nullptr);

    void cursorUpdate(const tk::Event& e) override;
    void mouseMoved(const tk::Event& e) override;
    void keyDown(const tk::Event& e) override;
    void flagsChanged(const tk::Event& e) override;
    void updateTrackingAreas();
    bool isFlipped() const override { return false; }
    bool acceptsFirstResponder() const override { return true; }

    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void drawOriginal(tk::Context& ctx);
    void drawReduced(tk::Context& ctx);
    void drawOriginalMasked(tk::Context& ctx);
    void drawOriginalInverseMask(tk::Context& ctx);
    // The veil over the selected pixels under `dirty` (view coordinates).
    void drawSelection(tk::Context& ctx, const tk::Rect& dirty);

    // Resizes to the current zoom and scrolls so that `centre` (view coordinates at the
    // previous zoom) comes to the middle of the visible area.
    void resetFrame(float previousZoom, tk::Point centre);
    // After a zoom step: the zoom held to its limits, the frame reset about `centre`, and
    // firstClick carried to the new zoom.
    void finishZoomStep(float previousZoom, tk::Point centre);
    // One step of a rectangle selection (picture coordinates).
    void squareSelection(tk::Point a, tk::Point b, uint64_t flags);

    void mouseDown(const tk::Event& e) override;
    void mouseDragged(const tk::Event& e) override;
    void mouseUp(const tk::Event& e) override;

    // 1 when pickedColor equals none of the first colorTableCount found colours.
    uint8_t isColorPicked() const;

    // Picture pixel coordinates (x from the left, y from the top row) of a view point.
    tk::Point pictureCoordinates(tk::Point viewPoint) const;

    tk::Point firstClick{};
    float olddelta = 0;

private:
    void setCursorFor(const tk::Event& e, unsigned flags);
    void zoomStep(bool out);
    void samplePipette(tk::Point q);
    void addPickedColor();
    void startColorDrag(const tk::Event& e);
};

// Registers the twelve cursor images (GIF) with the bundle "com.velorix.pinxora" unless the
// bundle already has them; safe to call more than once.
void registerPinxoraCursorImages();
// The GIF bytes of one cursor image as drawn for the plug-in; empty for an unknown name.
std::vector<uint8_t> pinxoraCursorGIF(const std::string& name);
