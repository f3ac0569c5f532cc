// Test-only automation plug-in: inside one history state "AutoTest" it plays the invert
// test filter's event by its identifier and answers the play's result.
#include <pluginapi/PluginAPI.h>
#include <pisupport/Support.h>

namespace {
const PIPluginProperties kProperties = {kPIPluginPropertiesVersion, kPIKindAutomation, "AutoTest", nullptr, nullptr, 0};

// SuspendHistory runs this as its callback, so a code thrown by a suite is caught here and
// returned as a plain result. A failed event lookup skips the play but still reaches the frees
// below.
SPErr playInvert(void*) {
    try {
        AutoSuite<PSActionControlProcs> control(kPSActionControlSuite, kPSActionControlSuiteVersion);
        AutoSuite<PSActionDescriptorProcs> desc(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
        PIActionDescriptor request = nullptr, reply = nullptr;
        if (SPErr e = desc->Make(&request)) return e;
        desc->PutUnitFloat(request, PIFourCC('A', 'm', 'n', 't'), unitPercent, 100.0);
        DescriptorTypeID event = 0;
        SPErr e = control->StringIDToTypeID("com.velorix.test.invert", &event);
        if (!e) e = control->Play(&reply, event, request, plugInDialogSilent);
        if (reply) desc->Free(reply);
        desc->Free(request);
        return e;
    } catch (uint32_t code) {
        return static_cast<SPErr>(code);
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const PIPluginProperties* PluginProperties(void) { return &kProperties; }

extern "C" __attribute__((visibility("default"))) SPErr AutoPluginMain(const char* caller, const char* selector, void* message) {
    SPErr result = 0;
    try {
        // The suites are reached through this global, so it has to be set from the message before
        // the first one is used.
        sSPBasic = static_cast<PSActionsPlugInMessage*>(message)->d.basic;
        if (!sSPBasic) return kSPBadParameterError;
        // Anything but the host's do-it call is answered with 0 before the document is touched.
        if (!sSPBasic->IsEqual(caller, kPSPhotoshopCaller) || !sSPBasic->IsEqual(selector, kPSDoIt)) return 0;
        AutoSuite<PSActionControlProcs> control(kPSActionControlSuite, kPSActionControlSuiteVersion);
        AutoSuite<PSActionReferenceProcs> refs(kPSActionReferenceSuite, kPSActionReferenceSuiteVersion);
        AutoSuite<ASZStringSuite1> zs(kASZStringSuite, kASZStringSuiteVersion1);
        PIActionReference ref = nullptr;
        refs->Make(&ref);
        refs->PutEnumerated(ref, classDocument, typeOrdinal, enumTarget);
        // The leading byte is the Pascal length, 8 for AutoTest. The literal is split because A is
        // also a hex digit: in one piece the escape would read on and become 0x8A.
        static const unsigned char name[] = "\x08" "AutoTest";
        ASZString history = nullptr;
        zs->MakeFromPascalString(name, name[0], &history);
        result = control->SuspendHistory(ref, playInvert, nullptr, history);
        zs->Release(history);
        refs->Free(ref);
    } catch (...) {
        // A throw before SuspendHistory finds result still 0 and must not read as success; an
        // error it has already returned is kept.
        if (result == 0) result = kSPBadParameterError;
    }
    return result;
}
