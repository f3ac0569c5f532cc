// The module's exports.
#include <pluginapi/PluginAPI.h>

#include "Iterana.h"

namespace {
// Static storage keeps this record valid after PluginProperties hands out its address.
const PIPluginProperties kProperties = {kPIPluginPropertiesVersion, kPIKindAutomation, "iterana64", "Velorix", nullptr, 0};
}

// C linkage leaves the name unmangled, and default visibility exports it even when the build hides
// symbols.
extern "C" __attribute__((visibility("default"))) const PIPluginProperties* PluginProperties(void) { return &kProperties; }

extern "C" __attribute__((visibility("default"))) const char* PluginWindow(void) { return "Iterana"; }
extern "C" __attribute__((visibility("default"))) const char* PluginVendor(void) { return "Velorix"; }

// Without the iterana:: qualifier this call would resolve to the export itself and recurse.
extern "C" __attribute__((visibility("default"))) SPErr AutoPluginMain(const char* caller, const char* selector, void* message) {
    return iterana::AutoPluginMain(caller, selector, message);
}
