// The module's entry: one exported function called by the host with a selector. All pixel
// work happens inside the start selector, within the window's lifetime.
#include "pinxora.h"

#include "PinxoraControler.h"

#include <common/SupportFiles.h>
#include <common/TellDesigner.h>
#include <pisupport/Support.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace {

const PIPluginProperties kProperties = {kPIPluginPropertiesVersion, kPIKindFilter, "Pinxora64", "Velorix",
                                        nullptr, 0};

HandleProcs* handles() { return gFilterRecord ? gFilterRecord->handleProcs : nullptr; }

}  // namespace

void CreateParametersHandle() {
    Handle h = handles() ? handles()->newProc(kParametersHandleSize) : nullptr;
    gFilterRecord->parameters = h;
    if (!h) *gResult = memFullErr;
}

void CreateDataHandle() {
    Handle h = handles() ? handles()->newProc(static_cast<int32_t>(kDataBlockSize)) : nullptr;
    if (!h) {
        *gResult = memFullErr;
        return;
    }
    // A new block starts cleared, so a start before any windowed run answers "cancelled"
    // (outcome 0) rather than whatever the memory held.
    if (void* p = handles()->lockProc(h, false)) {
        std::memset(p, 0, kDataBlockSize);
        handles()->unlockProc(h);
    }
    *gDataHandle = reinterpret_cast<intptr_t>(h);
}

void LockHandles() {
    gParams = nullptr;
    gMyData = nullptr;
    Handle params = gFilterRecord->parameters;
    Handle data = reinterpret_cast<Handle>(*gDataHandle);
    if (!params || !data || !handles()) {
        *gResult = filterBadParameters;
        return;
    }
    gParams = reinterpret_cast<PinxoraParameters*>(handles()->lockProc(params, true));
    gMyData = reinterpret_cast<PinxoraData*>(handles()->lockProc(data, true));
    if (!gParams || !gMyData) *gResult = memFullErr;
}

void UnlockHandles() {
    if (!handles()) return;
    if (*gDataHandle) handles()->unlockProc(reinterpret_cast<Handle>(*gDataHandle));
    if (gFilterRecord->parameters) handles()->unlockProc(gFilterRecord->parameters);
}

void InitParameters() {
    gParams->percent = 50;
    gParams->disposition = 1;
    gParams->ignoreSelection = 0;
}

void InitData() {
    gMyData->sourceRect = VRectField{};
    gMyData->zoomFactor = 1.0f;
    gMyData->dialogFlag = 1;
    gMyData->workImageRGBA = nullptr;
    gMyData->currentPicture = nullptr;
    gMyData->workWidth = 0;
    gMyData->workHeight = 0;
    gMyData->workPixelCount = 0;
}

void DoParameters() {
    if (!gFilterRecord->parameters) CreateParametersHandle();
    if (!*gDataHandle) CreateDataHandle();
    if (*gResult == noErr) {
        LockHandles();
        if (*gResult != noErr) return;
        InitParameters();
        InitData();
    }
}

void DoPrepare() {
    if (gFilterRecord->parameters && *gDataHandle) {
        LockHandles();
    } else {
        DoParameters();
    }
    gFilterRecord->bufferSpace = 0;
    // The write-back asks for the whole filter rectangle with all planes at once. The
    // product is taken in 64 bits and capped at what the 32-bit field holds.
    const VRect r = GetFilterRect(gFilterRecord);
    const int64_t w = std::max<int64_t>(0, int64_t(r.right) - r.left);
    const int64_t h = std::max<int64_t>(0, int64_t(r.bottom) - r.top);
    const int64_t planes = int64_t(gFilterRecord->planes) + (gFilterRecord->maskData ? 2 : 0);
    int64_t need = h * w;
    const int64_t cap = std::numeric_limits<int32_t>::max();
    need = need > cap / std::max<int64_t>(1, planes * 4) ? cap : need * planes * 4;
    gFilterRecord->maxSpace = static_cast<int32_t>(std::min<int64_t>(gFilterRecord->maxSpace, std::max<int64_t>(0, need)));
}

void DoStart() {
    LockHandles();
    if (*gResult != noErr) return;
    ReadRegistryParameters();
    const PinxoraParameters saved = *gParams;
    uint8_t showWindow = 1;
    const OSErr error = ReadScriptParameters(&showWindow);
    OSErr outputError = noErr, readError = noErr;
    if (error == noErr && showWindow) {
        long holder = 0;
        if (!PinxoraControler::holdWorkFolder(&holder)) {
            // Its planes and this run's would mix: nothing is read or written.
            const common::URL folder = common::workFolder();
            common::tellDesigner("The work folder is in use.",
                                 "Another run of Pinxora" +
                                     (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
                                     " works in " + (folder ? *folder : std::string("the work folder")) +
                                     " until its window closes. Close that window, then run the filter again.");
            readError = -47;  // the platform's "file busy"
        } else {
            struct Release {
                ~Release() { PinxoraControler::releaseWorkFolder(); }
            } release;
            DoUI();
            if (gPinxoraControler) {
                outputError = gPinxoraControler->outputError;
                readError = gPinxoraControler->acquisitionError;
            }
        }
    }
    gMyData->dialogFlag = 0;
    const int16_t outcome = gMyData->state.outcomeWord;
    if (outcome == 1 || outcome == 2) {
        // A write-back the host refused is an error, not a success.
        *gResult = outputError;
    } else {
        *gParams = saved;
        *gResult = userCanceledErr;
    }
    // A document that could not be read was not filtered, whatever ended the window.
    if (readError != noErr) *gResult = readError;
}

void DoContinue() {
    const VRect none{0, 0, 0, 0};
    SetInRect(gFilterRecord, none);
    SetOutRect(gFilterRecord, none);
    SetMaskRect(gFilterRecord, none);
}

void DoFinish() {
    LockHandles();
    if (*gResult != noErr) return;
    WriteScriptParameters();
    WriteRegistryParameters();
}

extern "C" __attribute__((visibility("default"))) const PIPluginProperties* PluginProperties(void) {
    return &kProperties;
}

extern "C" __attribute__((visibility("default"))) const char* PluginWindow(void) { return "Pinxora"; }
extern "C" __attribute__((visibility("default"))) const char* PluginVendor(void) { return "Velorix"; }

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* block, intptr_t* data,
                                                                  int16_t* result) {
    Logger log(kPinxoraLogName);
    Timer timer;
    log.Write("Selector: ");
    log.Write(static_cast<int64_t>(selector));
    log.Write(" ");
    try {
        gDataHandle = data;
        gResult = result;
        if (selector == filterSelectorAbout) {
            sSPBasic = block ? static_cast<AboutRecord*>(block)->sSPBasic : nullptr;
        } else {
            gFilterRecord = static_cast<FilterRecord*>(block);
            if (!gFilterRecord || !data || !result) {
                if (result) *result = filterBadParameters;
                log.Write(timer.GetElapsed(), true);
                return;
            }
            sSPBasic = gFilterRecord->sSPBasic;
            if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
        }
        switch (selector) {
        case filterSelectorAbout: DoAbout(); break;
        case filterSelectorParameters: DoParameters(); break;
        case filterSelectorPrepare: DoPrepare(); break;
        case filterSelectorStart: DoStart(); break;
        case filterSelectorContinue: DoContinue(); break;
        case filterSelectorFinish: DoFinish(); break;
        default: break;
        }
        if (selector != filterSelectorAbout) UnlockHandles();
    } catch (...) {
        // A host suite that could not be acquired throws the host's code.
        if (result) *result = -1;
    }
    // The line is ended even after a failure, so the log keeps one line per call.
    log.Write(timer.GetElapsed(), true);
}
