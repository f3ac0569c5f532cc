// The found-colours palette of the main window.
#include "PinxoraControler.h"

#include <toolkit/View.h>

std::unique_ptr<tk::View> PinxoraControler::makeFoundColorsView(const tk::Rect& frame) {
    auto view = std::make_unique<tk::View>(frame);
    view->setFlipped(true);
    view->setOutlet("foundcolors");
    foundcolors = view.get();
    return view;
}
