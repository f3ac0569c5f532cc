// The three parameter values as they travel through the host's scripting: read from a
// played descriptor at start, written into the recorded descriptor at finish.
#include "pinxora.h"

#include "PinxoraShared.h"

#include <pisupport/Globals.h>

#include <cmath>
#include <limits>

// These globals link the entry to the selector functions: PluginMain sets the first two at each
// call, and LockHandles points gParams into the locked parameter handle. The script functions work
// directly on gParams, so they need that lock. DoStart takes the showWindow answer to decide
// whether to open the window, and DoFinish records the final values. Two mapping functions
// translate the disposition between its number and the host's enum.
intptr_t* gDataHandle = nullptr;
int16_t* gResult = nullptr;
PinxoraParameters* gParams = nullptr;

int16_t percentFromScript(double value, int16_t current) {
    // NaN compares false against both bounds, so without this test it would reach the cast, where
    // its conversion is undefined.
    if (std::isnan(value)) return current;
    constexpr double lo = std::numeric_limits<int16_t>::min(), hi = std::numeric_limits<int16_t>::max();
    // The cast drops the fraction: 50.9 gives 50, while 40000 is clamped to 32767. The result is
    // not limited to 0 to 100.
    return static_cast<int16_t>(value < lo ? lo : value > hi ? hi : value);
}

int16_t ScriptToDialog(DescriptorEnumID value) {
    switch (value) {
    case kDisposition0: return 0;
    case kDisposition2: return 2;
    case kDisposition3: return 3;
    // An unknown enum becomes 1, the same value InitParameters sets.
    default: return 1;
    }
}

// Inverse of ScriptToDialog for 0 to 3. Another number, such as 7, is written as kDisposition1 and
// so reads back as 1.
DescriptorEnumID DialogToScript(int16_t disposition) {
    switch (disposition) {
    case 0: return kDisposition0;
    case 2: return kDisposition2;
    case 3: return kDisposition3;
    default: return kDisposition1;
    }
}

OSErr ReadScriptParameters(uint8_t* showWindow) {
    if (!showWindow) return errAEParamMissed;
    *showWindow = gMyData ? gMyData->dialogFlag : 1;
    PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    if (!dp || !dp->readDescriptorProcs) return noErr;
    // With nothing to play, the answer stays at dialogFlag: 1 after InitData, 0 once DoStart has
    // run past its window step.
    if (!dp->descriptor) return noErr;
    ReadDescriptorProcs* rp = dp->readDescriptorProcs;
    OSErr error = noErr;
    DescriptorKeyID keys[] = {kKeyAmount, kKeyDisposition, 0};
    if (PIReadDescriptor token = rp->openReadDescriptorProc(dp->descriptor, keys)) {
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32_t flags = 0;
        while (error == noErr && rp->getKeyProc(token, &key, &type, &flags)) {
            switch (key) {
            case kKeyAmount: {
                double v = 0;
                DescriptorUnitID unit = 0;
                // A value that cannot be read leaves the current setting and does not end the
                // loop.
                if (rp->getUnitFloatProc(token, &unit, &v) == noErr) gParams->percent = percentFromScript(v, gParams->percent);
                break;
            }
            case kKeyDisposition: {
                DescriptorEnumID e = 0;
                if (rp->getEnumeratedProc(token, &e) == noErr) gParams->disposition = ScriptToDialog(e);
                break;
            }
            case kKeyIgnoreSelection: {
                // Our own recorded descriptors carry it when it is set; playing them back
                // must not count it as a foreign key.
                Boolean b = 0;
                if (rp->getBooleanProc(token, &b) == noErr) gParams->ignoreSelection = b ? 1 : 0;
                break;
            }
            // A foreign key ends the loop with an error, and DoStart then opens no window.
            default: error = readErr; break;
            }
        }
        // The token is closed before the descriptor it reads from is disposed; clearing the
        // pointer then keeps the freed handle from being used again.
        rp->closeReadDescriptorProc(token);
        gFilterRecord->handleProcs->disposeProc(dp->descriptor);
        dp->descriptor = nullptr;
    }
    *showWindow = dp->playInfo == plugInDialogDisplay;
    return error;
}

OSErr WriteScriptParameters() {
    PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    if (!dp || !dp->writeDescriptorProcs) return noErr;
    WriteDescriptorProcs* wp = dp->writeDescriptorProcs;
    PIWriteDescriptor token = wp->openWriteDescriptorProc();
    if (!token) return errAEParamMissed;
    const double percent = gParams->percent;
    wp->putUnitFloatProc(token, kKeyAmount, unitPercent, &percent);
    wp->putEnumeratedProc(token, kKeyDisposition, kTypeDisposition, DialogToScript(gParams->disposition));
    if (gParams->ignoreSelection) wp->putBooleanProc(token, kKeyIgnoreSelection, true);
    // The old descriptor must go first, because the close call below overwrites this pointer with
    // the new handle and the old one would leak.
    if (dp->descriptor) {
        gFilterRecord->handleProcs->disposeProc(dp->descriptor);
        dp->descriptor = nullptr;
    }
    wp->closeWriteDescriptorProc(token, &dp->descriptor);
    dp->recordInfo = plugInDialogOptional;
    return noErr;
}
