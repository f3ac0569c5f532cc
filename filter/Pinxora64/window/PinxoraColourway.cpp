// The colourway colour commands of the main window.
#include "PinxoraControler.h"

#include <algorithm>

void PinxoraControler::copyOriginalColors() {
    if (!gMyData) return;
    PinxoraStateRecord& s = gMyData->state;
    const int v = std::clamp<int>(s.currentVariant, 0, kVariantCount - 1);
    for (int c = 0; c < std::clamp<int>(s.colorCount, 0, kMaxColors); ++c) {
        const auto& f = s.foundColors[c];
        for (VariantColorTable* t : {&s.variantColors, &s.renderedColors}) {
            RGBColor& e = t->at(v, c);
            e.red = static_cast<uint16_t>((f.red & 0xFF) << 8);
            e.green = static_cast<uint16_t>((f.green & 0xFF) << 8);
            e.blue = static_cast<uint16_t>((f.blue & 0xFF) << 8);
        }
    }
}
