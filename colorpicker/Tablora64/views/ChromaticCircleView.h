// The colour wheel of the picker window: a hue and saturation wheel rendered at the
// controller's brightness, the second colour's point on it and, by harmony mode, the
// harmony points with their lines. A click or drag inside the circle picks the second
// colour; every pick, placing and mode change refills the seven harmony wells from the
// rendered pixels under the harmony points (the nearest pixel inside the circle for a point
// on or beyond the rim).
//
// The view is not flipped. Its image is W x W (W the view's width), row 0 at the top.
#pragma once

#include "ColorMath.h"
#include "ColorViewsOwner.h"

#include <toolkit/Graphics.h>
#include <toolkit/View.h>

#include <vector>

class chromaticCircleView : public tk::View {
public:
    explicit chromaticCircleView(const tk::Rect& frame, ColorViewsOwner* owner = nullptr);

    void setOwner(ColorViewsOwner* owner) { owner_ = owner; }

    // Renders every pixel of the wheel at the owner's brightness. The image is made anew
    // when the view's width has changed since the last render.
    void drawOnce();
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;

    // The wheel pixel under a view point; the background grey outside the image.
    tk::Color getColorAtPoint(tk::Point p) const;
    // The colour a harmony well gets for a point: the pixel under it when that is an opaque
    // wheel pixel, else the nearest one toward the centre.
    tk::Color getHarmonyColorAtPoint(tk::Point p) const;
    // Recomputes the harmony points from the selected point and fills all seven wells.
    void setHarmonyColors();
    // Places the selected point from the colour's hue and saturation.
    void setCursorWithColor(const tk::Color& color);

    void mouseDown(const tk::Event& e) override;
    void mouseDragged(const tk::Event& e) override;

    tk::Point selectedPoint() const { return selected_; }
    const tablora::HarmonyPoints& harmony() const { return points_; }
    // Side of the rendered image; 0 before the first render.
    int imageSide() const { return side_; }
    // The image's straight (not premultiplied) pixels, rows top first.
    const std::vector<tablora::Pixel8>& pixels() const { return pixels_; }

private:
    void pick(const tk::Event& e);
    bool isInsideWheel(tk::Point p) const;

    ColorViewsOwner* owner_;
    tk::Point selected_;
    tablora::HarmonyPoints points_;
    // Held straight so a pixel reads back exactly as written, also in the rim band whose
    // alpha is 0..2 / 255, where premultiplied bytes would have lost the colour.
    std::vector<tablora::Pixel8> pixels_;
    struct Polar {
        float hue = 0, saturation = 0;
    };
    std::vector<Polar> polar_;
    int side_ = 0;
    tk::Image image_;
};
