// The module's exports: the entry the host calls for every pick and the properties it
// finds the plug-in by.
#include "Palette.h"

#include <pluginapi/PluginAPI.h>

namespace {
const PIPluginProperties kProperties = {kPIPluginPropertiesVersion, kPIKindPicker, "Tablora64", "Velorix",
                                        nullptr, 0};
}

extern "C" __attribute__((visibility("default"))) const PIPluginProperties* PluginProperties(void) {
    return &kProperties;
}

// The window every pick opens, so that a host with nobody at the screen refuses the pick first.
extern "C" __attribute__((visibility("default"))) const char* PluginWindow(void) { return "tabloraWindow"; }
extern "C" __attribute__((visibility("default"))) const char* PluginVendor(void) { return "Velorix"; }

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* record, intptr_t* data,
                                                                  int16_t* result) {
    TabloraMain(selector, record, data, result);
}
