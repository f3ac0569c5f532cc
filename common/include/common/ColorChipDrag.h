// The drag of one colour out of a list or palette view: a 32 x 16 chip of the colour framed
// in black, the colour on the general pasteboard, and, when a name is given, the name as
// plain text beside it.
#pragma once

#include <toolkit/Color.h>
#include <toolkit/Events.h>
#include <toolkit/Geometry.h>
#include <toolkit/View.h>

#include <string>

// The chip is dragged from the pointer moved by (-16, +8), sliding back when refused.
void dragColorChip(tk::View& source, const tk::Color& colour, const tk::Event& event, tk::Size offset);
void dragColorChip(tk::View& source, const tk::Color& colour, const tk::Event& event, tk::Size offset,
                   const std::string& name);
