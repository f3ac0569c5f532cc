// The swatch list of the main window.
#include "PinxoraControler.h"

#include <toolkit/View.h>

std::unique_ptr<tk::View> PinxoraControler::makeSwatchListView(const tk::Rect& frame) {
    auto view = std::make_unique<tk::View>(frame);
    view->setFlipped(true);
    view->setOutlet("swatchList");
    swatchList = view.get();
    return view;
}

void PinxoraControler::addSwatchCommands(tk::View*) {}
