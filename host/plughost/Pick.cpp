// The pick command: a colour from a colour picker plug-in, or from the host's own picker.
#include <cstring>
#include <iterator>

#include "Plughost.h"
#include "Terminal.h"
#include "host/ColorServices.h"

#include <foundation/Printable.h>
#ifdef PLUGHOST_WITH_TOOLKIT
#include <toolkit/Foundation.h>
#endif

namespace plughost {
namespace {

// The picker record's spaces in the order of their codes, with the numbers each takes in the
// record's 16-bit ranges; a fourth number a space does not use goes through unread.
struct Space {
    const char* name;
    const char* form;
    int count;          // numbers it needs
    long hueMax;        // the first number's maximum when it is a hue in degrees, else 0
    const char* units;
};
constexpr Space kSpaces[] = {
    {"rgb", "rgb:R,G,B", 3, 0, "red, green, blue 0-65535"},
    {"hsb", "hsb:H,S,B", 3, 359, "hue 0-359 degrees, saturation, brightness 0-65535"},
    {"cmyk", "cmyk:C,M,Y,K", 4, 0, "cyan, magenta, yellow, black 0-65535 (65535 = no ink)"},
    {"lab", "lab:L,A,B", 3, 0, "lightness 0-65535, a and b 0-65535 (32768 = 0)"},
    {"gray", "gray:G", 1, 0, "grey 0-65535"},
    {"hsl", "hsl:H,S,L", 3, 0, "hue, saturation, lightness 0-65535"},
    {"xyz", "xyz:X,Y,Z", 3, 0, "X, Y, Z 0-65535"},
};

const char* spaceName(int16_t code) {
    return code >= 0 && code < int16_t(std::size(kSpaces)) ? kSpaces[code].name : "?";
}

// SPACE:C0,C1,... into the space's code and four components, or a UsageError that shows
// every space with its numbers.
int16_t parseColor(const std::string& text, uint16_t comps[4]) {
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const Space* space = nullptr;
    for (const Space& s : kSpaces)
        if (name == s.name) space = &s;
    const auto refuse = [&](const std::string& why) { throw UsageError("--color " + text + ": " + why + "\n" + colorHelp()); };
    if (!space) refuse(colon == std::string::npos ? "wants SPACE:NUMBERS" : "unknown colour space \"" + name + "\"");
    const auto parts = colon == std::string::npos ? std::vector<std::string>() : splitCommas(text.substr(colon + 1));
    if (parts.size() < size_t(space->count) || parts.size() > 4)
        refuse(std::string(space->name) + " takes " + std::to_string(space->count) + (space->count < 4 ? " (or 4)" : "") +
               " numbers, not " + std::to_string(parts.size()));
    for (size_t k = 0; k < parts.size(); ++k) {
        const long hi = k == 0 && space->hueMax ? space->hueMax : 65535;
        try {
            comps[k] = static_cast<uint16_t>(parseInt(parts[k], std::string(space->name) + " number " + std::to_string(k + 1), 0, hi));
        } catch (const UsageError& e) {
            refuse(e.what());
        }
    }
    return static_cast<int16_t>(space - kSpaces);
}

}  // namespace

std::string colorHelp() {
    std::string text = "colours (--color SPACE:NUMBERS, whole numbers in the picker's 16-bit ranges):\n";
    for (const Space& s : kSpaces) text += "  " + std::string(s.form) + std::string(16 - std::strlen(s.form), ' ') + s.units + "\n";
    return text;
}

void checkPick(const Args& args) {
    uint16_t comps[4];
    if (args.color) parseColor(*args.color, comps);
}

int pickCommand(Run& run) {
    run.want(0, 1);
    const Args& a = run.a;
    int16_t space = 0;
    uint16_t comps[4] = {0, 0, 0, 0};
    if (a.color) space = parseColor(*a.color, comps);
    const host::LoadedPlugin* p = a.pos.empty() ? nullptr : &run.plugin(a.pos[0], kPIKindPicker);
    if (a.play) run.loadScript(*a.play);
    host::Session& s = *run.session;
    if (p) {
        // --again: a second pick in the same host session, as a designer asking again.
        for (int pass = 0; pass < (a.again ? 2 : 1); ++pass) {
            // The picker tells the swatch its answer is, printed on the colour's line.
            std::string swatch;
#ifdef PLUGHOST_WITH_TOOLKIT
            const tk::OutcomeHook told = tk::setOutcomeHook([&swatch, &told](const std::string& topic, const std::string& text) {
                if (topic == "swatch") swatch = text;
                else if (told) told(topic, text);
            });
#endif
            const host::PickOutcome out = host::runPicker(s, p->name, p->main, space, comps);
#ifdef PLUGHOST_WITH_TOOLKIT
            tk::setOutcomeHook(told);
#endif
            run.answer("result: " + std::to_string(out.result));
            std::string color = std::string(spaceName(out.space)) + ":";
            for (int k = 0; k < 4; ++k) color += (k ? "," : "") + std::to_string(out.components[k]);
            // A Cancel answers no error with the record as given: not a colour picked.
            if (!out.chosen) {
                color = std::string("none (no colour was chosen") + (a.color ? "; the record holds the one given, " + color : "") + ")";
            } else if (out.space == plugIncolorServicesRGBSpace) {
                // The 8-bit values an editor shows: the nearest to each 16-bit one.
                color += " (8-bit ";
                for (int k = 0; k < 3; ++k) color += (k ? "," : "") + std::to_string((out.components[k] * 255 + 32767) / 65535);
                color += ")";
                if (!swatch.empty()) color += " \"" + fdn::printable(swatch) + "\"";
            }
            run.answer("color: " + color);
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
        run.answer("result: " + std::to_string(ok ? 0 : static_cast<int>(userCanceledErr)));
        run.answer(ok ? "color: rgb:" + std::to_string(rgb[0] * 257) + "," + std::to_string(rgb[1] * 257) + "," +
                            std::to_string(rgb[2] * 257) + ",0 (8-bit " + std::to_string(rgb[0]) + "," +
                            std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) + ")"
                      : std::string("color: none (no colour was chosen)"));
    }
    reportSounds(run);
    return run.endScript();
}

}  // namespace plughost
