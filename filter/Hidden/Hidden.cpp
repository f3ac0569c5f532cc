// The module's entry: only the start call works; everything else returns at once.
#include <pluginapi/PluginAPI.h>
#include <pisupport/Support.h>

#include "HiddenData.h"

namespace {
// Static storage, because PluginProperties hands out this record's address; kPIHiddenFromMenus
// keeps the filter out of the menus.
const PIPluginProperties kProperties = {kPIPluginPropertiesVersion, kPIKindFilter, "Hidden", "Velorix", hidden::kEventID,
                                        kPIHiddenFromMenus};
}

extern "C" __attribute__((visibility("default"))) const PIPluginProperties* PluginProperties(void) { return &kProperties; }
extern "C" __attribute__((visibility("default"))) const char* PluginVendor(void) { return "Velorix"; }

// C linkage and default visibility export the plain name for lookup; `data` is passed on, but
// hidden::PluginMain ignores it.
extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* block, intptr_t* data, int16_t* result) {
    hidden::PluginMain(selector, block, data, result);
}
