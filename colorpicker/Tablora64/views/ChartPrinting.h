// Printing the visible chart of the picker window: the tone chart over two printable pages
// or the gradient chart on one.
#pragma once

class toneView;
class degradeView;

// Both views' printing flags on; the chart's frame set to the printable width and one
// (gradient) or two (tone) printable heights; the view printed through its print panel;
// the frame and the flags put back. When the page is too small for a chart cell to hold its
// swatch and labels nothing is printed and an alert tells why. Answers whether it printed.
bool printToneOrDegrade(toneView& tone, degradeView& gradient, bool toneShown);
