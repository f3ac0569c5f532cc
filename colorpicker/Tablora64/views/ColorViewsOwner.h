// What the picker's colour views ask of the window controller that owns them. The
// controller implements it; the views are handed it when the window is built, so they
// also run, in tests and benchmarks, under an owner of the test's own.
#pragma once

#include <toolkit/Color.h>

#include <cstdint>

class ColorViewsOwner {
public:
    virtual ~ColorViewsOwner() = default;

    virtual tk::Color getSecondColor() = 0;
    // The brightness the colour wheel is rendered at.
    virtual float getLuminosity() = 0;
    // 0 none, 1 complement, 2 harmonics (+-120 degrees), 3 three-colour set, 4 four-colour set.
    virtual int16_t getHarmonyMode() = 0;
    // The three-colour set's angle, degrees.
    virtual float getAlpha() = 0;
    // The tone slider, 0..100, and whether the tone wheel uses the absolute base set.
    virtual float getToneShadeValue() = 0;
    virtual bool absoluteTone() = 0;

    // A colour picked on the wheel becomes the second colour.
    virtual void changeSecondColor(const tk::Color& color) = 0;
    // A harmony colour for the well or wells of `index` (1..7).
    virtual void setoppositeColor(const tk::Color& color, int16_t index) = 0;
    // The brightness bar's click: the luminosity and the second colour's brightness.
    virtual void setLuminosity(float luminosity) = 0;
    // The wheel renders its image again and is redrawn.
    virtual void redrawCircle() = 0;
    // The wheel recomputes its harmony points and refills the wells.
    virtual void setHarmonyColors() = 0;
};
