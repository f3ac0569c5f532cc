// The three parameter values kept in the host's descriptor registry between runs.
#include "pinxora.h"

#include <pisupport/AutoSuite.h>

// Both functions carry gParams to or from one descriptor stored under kPinxoraRegistryKey, so the
// handles must be locked first, as DoStart and DoFinish do. DoStart calls the read before
// ReadScriptParameters, so values from a played descriptor override the stored ones. Reading is a
// chain that stops at the first failure: fields already read stay set, and later ones keep what
// gParams held.
OSErr ReadRegistryParameters() {
    if (!sSPBasic) return errPlugInHostInsufficient;
    AutoSuite<PSDescriptorRegistryProcs> registry(kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion1);
    AutoSuite<PSActionDescriptorProcs> desc(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
    PIActionDescriptor d = nullptr;
    SPErr err = registry->Get(kPinxoraRegistryKey, &d);
    if (err == kSPNoError && d) {
        double percent = 0;
        DescriptorUnitID unit = 0;
        err = desc->GetUnitFloat(d, kKeyAmount, &unit, &percent);
        if (err == kSPNoError) gParams->percent = percentFromScript(percent, gParams->percent);
        if (err == kSPNoError) {
            DescriptorEnumTypeID type = 0;
            DescriptorEnumID value = 0;
            err = desc->GetEnumerated(d, kKeyDisposition, &type, &value);
            if (err == kSPNoError) gParams->disposition = ScriptToDialog(value);
        }
        if (err == kSPNoError) {
            Boolean b = 0;
            err = desc->GetBoolean(d, kKeyIgnoreSelection, &b);
            if (err == kSPNoError) gParams->ignoreSelection = b ? 1 : 0;
        }
        desc->Free(d);
    }
    return static_cast<OSErr>(err);
}

// The puts form a chain as well, so a failed one skips Register and a half-filled descriptor does
// not replace the stored entry.
OSErr WriteRegistryParameters() {
    if (!sSPBasic) return errPlugInHostInsufficient;
    AutoSuite<PSDescriptorRegistryProcs> registry(kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion1);
    AutoSuite<PSActionDescriptorProcs> desc(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
    PIActionDescriptor d = nullptr;
    SPErr err = desc->Make(&d);
    if (err != kSPNoError || !d) return static_cast<OSErr>(err);
    err = desc->PutUnitFloat(d, kKeyAmount, unitPercent, gParams->percent);
    if (err == kSPNoError) err = desc->PutEnumerated(d, kKeyDisposition, kTypeDisposition, DialogToScript(gParams->disposition));
    if (err == kSPNoError) err = desc->PutBoolean(d, kKeyIgnoreSelection, gParams->ignoreSelection != 0);
    // The last argument asks the host to keep the entry across sessions.
    if (err == kSPNoError) err = registry->Register(kPinxoraRegistryKey, d, true);
    // Reached after success and failure alike, so the descriptor made above is released either
    // way.
    desc->Free(d);
    return static_cast<OSErr>(err);
}
