// The current colourway's colour column of the main window.
#include "PinxoraControler.h"

#include <toolkit/View.h>

std::unique_ptr<tk::View> PinxoraControler::makeVarianteView(const tk::Rect& frame) {
    auto view = std::make_unique<tk::View>(frame);
    view->setFlipped(true);
    view->setOutlet("variView");
    variView = view.get();
    return view;
}

void PinxoraControler::setColorNames() {
    if (variView) variView->setNeedsDisplay();
}

void PinxoraControler::setActiveText() {}

void PinxoraControler::showPopover() {}

void PinxoraControler::addColourwayCommands(tk::View*) {}
