// The module's entry: only the start call works; everything else returns at once.
#include <pluginapi/PluginAPI.h>
#include <pisupport/Support.h>

#include "HiddenData.h"

namespace {
const PIPluginProperties kProperties = {kPIPluginPropertiesVersion, kPIKindFilter, "Hidden", "Velorix", hidden::kEventID,
                                        kPIHiddenFromMenus};
}

extern "C" __attribute__((visibility("default"))) const PIPluginProperties* PluginProperties(void) { return &kProperties; }

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* block, intptr_t*, int16_t* result) {
    try {
        if (selector == filterSelectorAbout) {
            sSPBasic = block ? static_cast<AboutRecord*>(block)->sSPBasic : nullptr;
            return;
        }
        gFilterRecord = static_cast<FilterRecord*>(block);
        if (!gFilterRecord) return;
        sSPBasic = gFilterRecord->sSPBasic;
        if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
        if (selector == filterSelectorStart) hidden::DoStart(result);
    } catch (...) {
        if (result) *result = -1;
    }
}
