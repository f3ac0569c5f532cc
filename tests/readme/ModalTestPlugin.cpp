// Test-only filter that runs a window modally and names no window to the host: what
// plughost meets with a plug-in it cannot know will open one.
#include <pluginapi/PluginAPI.h>

#include <toolkit/Application.h>
#include <toolkit/Window.h>

namespace {
const PIPluginProperties kProperties = {kPIPluginPropertiesVersion, kPIKindFilter, "ModalTest", "Tests", nullptr, 0};
}

extern "C" __attribute__((visibility("default"))) const PIPluginProperties* PluginProperties(void) { return &kProperties; }

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void*, intptr_t*, int16_t* result) {
    if (selector != filterSelectorParameters) return;
    tk::Window window("modalTest", tk::Rect(0, 0, 200, 100));
    if (tk::runModalForWindow(window) != tk::ModalResponseStop && result) *result = userCanceledErr;
}
