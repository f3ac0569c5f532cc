// The preferences file and the controller's save and load of it.
#include "TabloraPrefs.h"
#include "SwatchList.h"
#include "TabloraControler.h"

#include <common/SupportFiles.h>
#include <foundation/Printable.h>
#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

void validateTabloraGlobals(TabloraGlobals& g) {
    g.count1 = static_cast<int16_t>(std::clamp<int>(g.count1, 0, kTabloraListCapacity));
    g.count2 = static_cast<int16_t>(std::clamp<int>(g.count2, 0, kTabloraListCapacity));
    if (g.whichColor != 0 && g.whichColor != 1) g.whichColor = 0;
}

std::vector<uint8_t> tabloraPrefsImage(const TabloraGlobals& g) {
    std::vector<uint8_t> out(kTabloraPrefsFileSize, 0);
    std::memcpy(out.data(), reinterpret_cast<const uint8_t*>(&g) + kTabloraPrefsOffset, kTabloraPrefsImageSize);
    return out;
}

void loadTabloraPrefsImage(TabloraGlobals& g, std::span<const uint8_t> file) {
    const size_t n = std::min(file.size(), kTabloraPrefsImageSize);
    if (n) std::memcpy(reinterpret_cast<uint8_t*>(&g) + kTabloraPrefsOffset, file.data(), n);
    validateTabloraGlobals(g);
}

void TabloraControler::countsIntoBlock() {
    if (!gData) return;
    if (swatch1) gData->count1 = swatch1->getNumberOfColors();
    if (swatch2) gData->count2 = swatch2->getNumberOfColors();
}

void TabloraControler::savePrefs() {
    if (!gData) return;
    countsIntoBlock();
    const common::URL url = common::applicationDataDirectory(kTabloraPrefsFile);
    if (!url) return;
    // A file there that could not be read is left as it is (told when it was not read).
    if (common::writeSettingsFile(url, tabloraPrefsImage(*gData))) return;
    tk::logMessage("Tablora: the preferences could not be written to " + *url);
    // Told once a pick: the file is written before every undo step as well.
    if (prefsFailureTold_) return;
    prefsFailureTold_ = true;
    showAlert({"The picker's lists could not be saved for the next pick.", *url, {"ok"}});
}

void TabloraControler::showListName(int list) {
    if (!gData) return;
    tk::TextField* field = list == 1 ? swatch1Name : swatch2Name;
    if (field) field->setStringValue(swatchNameText(list == 1 ? gData->name1 : gData->name2));
}

void TabloraControler::loadPrefs() {
    if (!gData) return;
    const common::URL url = common::applicationDataDirectory(kTabloraPrefsFile);
    // No more than the block takes: a longer file gives its first bytes.
    std::string why;
    const std::optional<common::Data> data = common::readSettingsFile(url, kTabloraPrefsImageSize, &why);
    if (!data) {
        if (why.empty()) return;
        // The lists it holds stay in it: told, and nothing of this pick is saved over them.
        tk::logMessage("Tablora: the preferences were not read: " + fdn::printable(why));
        showAlert({"The picker's lists could not be read.", why + "\nThe picker starts without its saved lists and saves nothing over the file.",
                   {"ok"}});
        return;
    }
    loadTabloraPrefsImage(*gData, *data);
    if (swatch1) swatch1->setNumberOfColors(gData->count1);
    if (swatch2) swatch2->setNumberOfColors(gData->count2);
    if (gData->name1.bytes[0] != 0) showListName(1);
    if (gData->name2.bytes[0] != 0) showListName(2);
}
