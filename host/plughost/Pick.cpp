// The pick command: a colour from a colour picker plug-in, or from the host's own picker.
#include <cstdio>

#include "Plughost.h"
#include "Terminal.h"
#include "host/ColorServices.h"

namespace plughost {
namespace {

int16_t spaceCode(const std::string& name) {
    static const char* names[] = {"rgb", "hsb", "cmyk", "lab", "gray", "hsl", "xyz"};
    for (int i = 0; i < 7; ++i)
        if (name == names[i]) return static_cast<int16_t>(i);
    throw UsageError("unknown colour space \"" + name + "\" (rgb, hsb, cmyk, lab, gray, hsl, xyz)");
}
const char* spaceName(int16_t code) {
    static const char* names[] = {"rgb", "hsb", "cmyk", "lab", "gray", "hsl", "xyz"};
    return code >= 0 && code < 7 ? names[code] : "?";
}

}  // namespace

int pickCommand(Run& run) {
    run.want(0, 1);
    const Args& a = run.a;
    int16_t space = 0;
    uint16_t comps[4] = {0, 0, 0, 0};
    if (a.color) {
        const size_t colon = a.color->find(':');
        if (colon == std::string::npos) throw UsageError("--color wants SPACE:C0,C1,C2,C3");
        space = spaceCode(a.color->substr(0, colon));
        const auto parts = splitCommas(a.color->substr(colon + 1));
        if (parts.empty() || parts.size() > 4) throw UsageError("--color wants one to four components");
        for (size_t k = 0; k < parts.size(); ++k)
            comps[k] = static_cast<uint16_t>(parseInt(parts[k], "colour component", 0, 65535));
    }
    const host::LoadedPlugin* p = a.pos.empty() ? nullptr : &run.plugin(a.pos[0], kPIKindPicker);
    if (a.play) run.loadScript(*a.play);
    host::Session& s = *run.session;
    if (p) {
        // --again: a second pick in the same host session, as a designer asking again.
        for (int pass = 0; pass < (a.again ? 2 : 1); ++pass) {
            const host::PickOutcome out = host::runPicker(s, p->name, p->main, space, comps);
            say("result: " + std::to_string(out.result));
            std::printf("color: %s:%u,%u,%u,%u\n", spaceName(out.space), out.components[0], out.components[1],
                        out.components[2], out.components[3]);
            std::fflush(stdout);
        }
    } else {
        // The host's own picker: 16-bit components to the host's 8-bit ranges.
        int16_t c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = static_cast<int16_t>(space == plugIncolorServicesHSBSpace && k == 0 ? comps[k] % 360 : (comps[k] + 128) / 257);
        host::color::convert(space, plugIncolorServicesRGBSpace, c);
        int rgb[3] = {c[0], c[1], c[2]};
        bool ok = false;
        if (s.options.pickColor) ok = s.options.pickColor("", rgb);
        say("result: " + std::to_string(ok ? 0 : static_cast<int>(userCanceledErr)));
        if (ok) std::printf("color: rgb:%d,%d,%d,0\n", rgb[0] * 257, rgb[1] * 257, rgb[2] * 257);
    }
    std::fflush(stdout);
    reportSounds();
    return run.endScript();
}

}  // namespace plughost
