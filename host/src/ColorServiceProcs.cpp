// The colour-services procedure: conversions, the host's picker, the special colours.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/ColorServices.h"

#include "CallbackEdge.h"
#include "SuiteInternal.h"

namespace host {
using namespace suite;

namespace {
// Expects info already checked by colorServices. Both selectors work on local copies and write to
// info last, so a cancel or a failed conversion leaves the plug-in's record as it was.
OSErr otherColorServices(Session& s, ColorServicesInfo* info) {
    switch (info->selector) {
    case plugIncolorServicesChooseColor: {
        if (!s.options.pickColor) return errPlugInHostInsufficient;
        int16_t c[4];
        std::memcpy(c, info->colorComponents, sizeof c);
        if (color::convert(info->sourceSpace, plugIncolorServicesRGBSpace, c) != noErr) return paramErr;
        int rgb[3] = {c[0], c[1], c[2]};
        std::string prompt;
        // The prompt is a Pascal string: its first byte is the length and the text follows.
        // Without one the picker gets an empty prompt.
        if (const unsigned char* p = info->selectorParameter.pickerPrompt) prompt = macRomanToUtf8(p + 1, p[0]);
        if (!s.options.pickColor(prompt, rgb)) return userCanceledErr;
        // The picker works in ints and may answer out of range, so its values are clamped before
        // they are narrowed.
        int16_t out[4] = {static_cast<int16_t>(std::clamp(rgb[0], 0, 255)), static_cast<int16_t>(std::clamp(rgb[1], 0, 255)),
                          static_cast<int16_t>(std::clamp(rgb[2], 0, 255)), 0};
        // With no space of its own to offer, the picker answers a request for the chosen space in
        // RGB, and resultSpace tells the plug-in so.
        const int16_t dst = info->resultSpace == plugIncolorServicesChosenSpace ? int16_t(plugIncolorServicesRGBSpace) : info->resultSpace;
        if (color::convert(plugIncolorServicesRGBSpace, dst, out) != noErr) return paramErr;
        std::memcpy(info->colorComponents, out, sizeof out);
        info->resultSpace = dst;
        return noErr;
    }
    case plugIncolorServicesGetSpecialColor: {
        // Foreground black, background white, as a fresh host has them.
        int16_t c[4] = {0, 0, 0, 0};
        if (info->selectorParameter.specialColorID == plugIncolorServicesBackgroundColor) c[0] = c[1] = c[2] = 255;
        const int16_t dst = info->resultSpace == plugIncolorServicesChosenSpace ? int16_t(plugIncolorServicesRGBSpace) : info->resultSpace;
        if (color::convert(plugIncolorServicesRGBSpace, dst, c) != noErr) return paramErr;
        std::memcpy(info->colorComponents, c, sizeof c);
        info->resultSpace = dst;
        return noErr;
    }
    default: return paramErr;
    }
}

// Conversions come once a pixel: they are answered without the frame of the other selectors.
OSErr colorServices(ColorServicesInfo* info) {
    Session& s = S();
    if (!info) return paramErr;
    // A record shorter than this layout is refused before its other fields are read; a longer one
    // is accepted.
    if (info->infoSize < static_cast<int32_t>(sizeof(ColorServicesInfo))) return paramErr;
    if (info->selector != plugIncolorServicesConvertColor) return otherColorServices(s, info);
    // Here the chosen space means the source space, so the conversion only enforces ranges: RGB
    // (300, -5, 10) becomes (255, 0, 10).
    const int16_t dst = info->resultSpace == plugIncolorServicesChosenSpace ? info->sourceSpace : info->resultSpace;
    int16_t c[4];
    std::memcpy(c, info->colorComponents, sizeof c);
    const OSErr e = color::convert(info->sourceSpace, dst, c);
    // Components and resultSpace change together and only on success, so they always describe the
    // same colour.
    if (e == noErr) {
        std::memcpy(info->colorComponents, c, sizeof c);
        info->resultSpace = dst;
    }
    return e;
}

}  // namespace

// Going through the edge gives host callers the same thread check and exception handling as a
// plug-in's call.
OSErr suite::colorServicesProc(ColorServicesInfo* info) { return HOST_EDGE(colorServices)(info); }

}  // namespace host
