// Name search over a list, stepping through its hits, and the row nearest to a colour.
#include "SwatchList.h"
#include "TabloraControler.h"

#include <toolkit/Foundation.h>

#include <cmath>
#include <cstdio>

void CSwatchList::queryForColorsByName(const std::string& query) {
    sens = 1;
    LastShown = 0;
    lostAndFound.clear();
    if (!query.empty() && mySwatch) {
        for (int i = 0; i < nfcocolors; ++i)
            if (rowName(i).find(query) != std::string::npos)
                lostAndFound.push_back(common::FoundEntry64::atRow(i, nfcocolors));
    }
    if (gTabloraControler) gTabloraControler->activateKnobs(static_cast<double>(lostAndFound.size()), this);
}

void CSwatchList::jumpToColor(long hit) {
    if (hit < 0 || static_cast<size_t>(hit) >= lostAndFound.size()) return;
    const uint8_t back = LastShown > static_cast<uint64_t>(hit) ? 1 : 0;
    if (back != sens) tk::playSound("Frog");
    sens = back;
    LastShown = static_cast<uint64_t>(hit);
    const common::FoundEntry64& e = lostAndFound[static_cast<size_t>(hit)];
    selectcolor = static_cast<int16_t>(e.position());

    char line[64];
    std::snprintf(line, sizeof line, "ScrollValue : ,%f", e.scrollValue());
    tk::logMessage(line);
    if (tk::View* clip = superview()) {
        if (auto* scroll = dynamic_cast<tk::ScrollView*>(clip->superview())) {
            // The hit's own row at the top: the view is a row higher than its rows (or as
            // high as the scroll view), so its fraction of the whole height would land short.
            scroll->setVerticalScrollerValue(e.scrollValue());
            scroll->contentView()->scrollToPoint({clip->bounds().x(), e.position() * kRowPitch});
            scroll->reflectScrolledClipView();
        }
        clip->setNeedsDisplay();
    }
    setNeedsDisplay();
}

int16_t CSwatchList::getNearColor(const tk::Color& colour, float* distance) const {
    const float r = static_cast<float>(colour.red * 65535.0);
    const float g = static_cast<float>(colour.green * 65535.0);
    const float b = static_cast<float>(colour.blue * 65535.0);
    float best = 1.0e13f;
    int16_t row = 0;
    for (int i = 0; mySwatch && i < nfcocolors; ++i) {
        const FCOStruct& s = mySwatch[i];
        const float dr = r - static_cast<float>(int64_t(s.SRed));
        const float dg = g - static_cast<float>(int64_t(s.SGreen));
        const float db = b - static_cast<float>(int64_t(s.SBlue));
        const float d2 = dr * dr + dg * dg + db * db;
        if (d2 < best) {
            best = d2;
            row = static_cast<int16_t>(i);
        }
    }
    if (distance) *distance = std::sqrt(best);
    return row;
}
