// Test-only colour picker: answers the complement of the colour it is given, in RGB,
// converting a colour of another space through the host's colour services.
#include <pluginapi/PluginAPI.h>
#include <pisupport/Support.h>

namespace {
const PIPluginProperties kProperties = {kPIPluginPropertiesVersion, kPIKindPicker, "PickTest", nullptr, nullptr, 0};
}

extern "C" __attribute__((visibility("default"))) const PIPluginProperties* PluginProperties(void) { return &kProperties; }

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* block, intptr_t* data, int16_t* result) {
    if (selector != pickerSelectorPick) return;
    auto* r = static_cast<PickerRecord*>(block);
    ++*data;  // picks in this host session
    PickParms& p = r->pickParms;
    int16_t c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = static_cast<int16_t>(p.sourceSpace == plugIncolorServicesHSBSpace && i == 0 ? p.colorComponents[i] % 360
                                                                                          : (p.colorComponents[i] + 128) / 257);
    if (p.sourceSpace != plugIncolorServicesRGBSpace &&
        HostCSConvertColor(r->colorServices, p.sourceSpace, plugIncolorServicesRGBSpace, c) != noErr) {
        *result = errPlugInHostInsufficient;
        return;
    }
    p.resultSpace = plugIncolorServicesRGBSpace;
    for (int i = 0; i < 3; ++i) p.colorComponents[i] = static_cast<uint16_t>((255 - c[i]) * 257);
    p.colorComponents[3] = 0;
}
