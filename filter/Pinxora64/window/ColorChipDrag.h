// The drag of one colour out of a view of the main window (the palette, the swatch list):
// a 32 x 16 chip of the colour framed in black, the colour alone on the general pasteboard.
#pragma once

#include <toolkit/Color.h>
#include <toolkit/Events.h>
#include <toolkit/Geometry.h>
#include <toolkit/View.h>

// The chip is dragged from the pointer moved by (-16, +8), sliding back when refused.
void dragColorChip(tk::View& source, const tk::Color& colour, const tk::Event& event, tk::Size offset);
