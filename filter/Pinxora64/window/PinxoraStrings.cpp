/*
 * Turns the keys used for undo steps and alerts into the English texts a designer reads. A
 * compiled-in list is registered with the bundle's Localizable table, and each lookup makes sure
 * of that first, so callers need not register anything beforehand. Alerts go through the same
 * lookup, text by text.
 */
#include "window/PinxoraStrings.h"

#include "PinxoraShared.h"

#include <toolkit/Foundation.h>

namespace {

struct Entry {
    const char* key;
    const char* english;
};

// Undo steps, then alert texts and buttons. Button titles a designer answers by name
// ("Colorize All Layers") are plain already and keep their own words.
constexpr Entry kEnglish[] = {
    {"!Get nColors pressed!", "Reduce colours"},
    {"!Selection!", "Selection"},
    {"!Pipette color added!", "Add colour with the pipette"},
    {"!CopyColorToVar!", "Merge or copy colours"},
    {"!Drag Variante!", "Drop colour on the colourway"},
    {"!Random from Swatch!", "Random colours"},
    {"!LoadSwatch!", "Load swatch file"},
    {"!DropChaine!", "Copy colourway"},
    {"no\u00b5emory", "OK"},
    {"No image!", "No image could be read."},
    {"Image was not created.", "The document's pixels could not be read into the filter."},
    {"Image was not created", "The document's pixels could not be read into the filter."},
    {"The Picture has more than one Layer. What will we do ?", "The picture has more than one layer."},
    {"choose one of:", "Choose what the filter works on."},
    {"No Memory to go fast... ! ", "There is not enough memory to work fast."},
    {"Slow processing will take place. Get a coffee !!", "The colours are found more slowly."},
    {"found", " found"},
};

}  // namespace

void registerPinxoraStrings() {
    // The initialiser of a function-local static runs once, even with several threads calling, so
    // the table is registered on the first call and later calls pass straight through.
    static const bool once = [] {
        for (const Entry& e : kEnglish) tk::Bundle::addStrings(kPinxoraBundleId, "Localizable", e.key, e.english);
        return true;
    }();
    (void)once;
}

std::string pinxoraText(const std::string& key) {
    registerPinxoraStrings();
    return tk::Bundle(kPinxoraBundleId).localizedString(key, "");
}

AlertRequest shownAlert(const AlertRequest& request) {
    AlertRequest shown{pinxoraText(request.message), pinxoraText(request.informative), {}};
    // Titles are appended in the request's order, so each button keeps its position; the request
    // itself is not changed.
    for (const std::string& b : request.buttons) shown.buttons.push_back(pinxoraText(b));
    return shown;
}
