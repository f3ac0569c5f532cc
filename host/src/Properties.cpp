// The property procedures and suite: what the host tells about itself and its document.
#include "CallbackEdge.h"
#include "SuiteInternal.h"

namespace host {
using namespace suite;

namespace {
// Whole-number answers go out through `simple` and text through `complex`; a key checks just the
// pointer it uses, so the other may be null. The unnamed index argument is ignored.
OSErr getProperty(PIType signature, PIType key, int32_t, intptr_t* simple, Handle* complex) {
    Session& s = S();
    if (signature != kHostSignature) return errPlugInPropertyUndefined;
    switch (key) {
    case propTargetLayerIndex:
        if (!simple) return paramErr;
        *simple = s.activeDocument ? s.activeDocument->targetLayer : 0;
        return noErr;
    // The version sits above the low 16 bits, which stay zero: a hostVersion of 25 gives 25 << 16
    // = 1638400.
    case propVersion:
        if (!simple) return paramErr;
        *simple = static_cast<intptr_t>(s.options.hostVersion) << 16;
        return noErr;
    case propNumberOfLayers:
        if (!simple) return paramErr;
        *simple = s.activeDocument ? static_cast<intptr_t>(s.activeDocument->layers.size()) : 0;
        return noErr;
    case propTitle:
        if (!complex) return paramErr;
        *complex = s.handleFromText(s.activeDocument ? s.activeDocument->name : "");
        // With no active document the title is made from empty text, not refused; a null handle is
        // reported as memFullErr.
        return *complex ? noErr : memFullErr;
    default: return errPlugInPropertyUndefined;
    }
}
OSErr setProperty(PIType, PIType, int32_t, intptr_t, Handle) { return errPlugInPropertyUndefined; }

}  // namespace

PropertyProcs suite::gPropertyProcs = {kCurrentPropertyProcsVersion, 2, HOST_EDGE(getProperty), HOST_EDGE(setProperty)};
// Both tables hold the same two functions, so a change to either shows through both.
PSPropertySuite1 suite::gPropertySuite = {HOST_EDGE(getProperty), HOST_EDGE(setProperty)};

}  // namespace host
