// A test-only filter module: inverts the colour planes it is given, over the filter
// rectangle, by 'Amnt' percent (100 by default). It records 'Amnt' in its descriptor at
// finish and keeps 'Amnt' and a run counter 'Runs' in the descriptor registry under
// "com.velorix.test.invert" (persistent). It proves the host's filter driver end to end.
#include <cstring>
#include <type_traits>

#include <pluginapi/PluginAPI.h>
#include <pisupport/Support.h>

namespace {

// These keys serve both the action descriptor and the registry entry, so changing one makes values
// stored earlier under it unreadable.
constexpr DescriptorKeyID keyAmount = PIFourCC('A', 'm', 'n', 't');
constexpr DescriptorKeyID keyRuns = PIFourCC('R', 'u', 'n', 's');
const char* kRegistryKey = "com.velorix.test.invert";

// Lives in a handle that the host keeps in FilterRecord::parameters between calls, so it must stay
// plain data without pointers of its own.
struct Params {
    int32_t amount;  // percent
};

// Result word of the current PluginMain call. It is set on entry so that helpers without a result
// argument can report an error.
int16_t* gResult = nullptr;

// Returns null when no parameters exist yet. A caller that gets a pointer has to unlock the handle
// when done and must not use the pointer after that.
Params* lockParams() {
    if (!gFilterRecord->parameters) return nullptr;
    return reinterpret_cast<Params*>(gFilterRecord->handleProcs->lockProc(gFilterRecord->parameters, true));
}

// Creates the parameters only when there are none, so an amount kept from an earlier run is not
// reset to 100. Failure is reported through gResult alone, and the caller has to look there.
void ensureParams() {
    if (!gFilterRecord->parameters) {
        gFilterRecord->parameters = gFilterRecord->handleProcs->newProc(sizeof(Params));
        if (!gFilterRecord->parameters) {
            *gResult = memFullErr;
            return;
        }
        Params* p = lockParams();
        p->amount = 100;
        gFilterRecord->handleProcs->unlockProc(gFilterRecord->parameters);
    }
}

// Overrides the amount with the one in the host's descriptor, if there is one. Without a
// descriptor or the key, p keeps its value.
void readScript(Params* p) {
    PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    if (!dp || !dp->readDescriptorProcs || !dp->descriptor) return;
    // The list of expected keys ends with a zero.
    DescriptorKeyID keys[] = {keyAmount, 0};
    PIReadDescriptor token = dp->readDescriptorProcs->openReadDescriptorProc(dp->descriptor, keys);
    if (!token) return;
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32_t flags = 0;
    while (dp->readDescriptorProcs->getKeyProc(token, &key, &type, &flags)) {
        if (key == keyAmount) {
            double v = 0;
            DescriptorUnitID unit = 0;
            // The fraction is cut off, so 37.9 percent becomes 37. A value that cannot be read as
            // a unit float leaves the amount alone.
            if (dp->readDescriptorProcs->getUnitFloatProc(token, &unit, &v) == noErr) p->amount = static_cast<int32_t>(v);
        }
    }
    dp->readDescriptorProcs->closeReadDescriptorProc(token);
    // The descriptor is used up here. Clearing the pointer after freeing the handle keeps
    // writeScript() from freeing it a second time.
    gFilterRecord->handleProcs->disposeProc(dp->descriptor);
    dp->descriptor = nullptr;
}

void writeScript(const Params* p) {
    PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    if (!dp || !dp->writeDescriptorProcs) return;
    PIWriteDescriptor token = dp->writeDescriptorProcs->openWriteDescriptorProc();
    if (!token) return;
    const double amount = p->amount;
    dp->writeDescriptorProcs->putUnitFloatProc(token, keyAmount, unitPercent, &amount);
    // A descriptor still in place is freed first, because closing the token stores a new handle
    // over the pointer and the old one would leak.
    if (dp->descriptor) gFilterRecord->handleProcs->disposeProc(dp->descriptor);
    dp->writeDescriptorProcs->closeWriteDescriptorProc(token, &dp->descriptor);
}

// Counts runs in the registry; throws the host's code when a suite is missing.
void updateRegistry(const Params* p) {
    AutoSuite<PSDescriptorRegistryProcs> registry(kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion1);
    AutoSuite<PSActionDescriptorProcs> desc(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
    // With no entry in the registry the count starts from 0, so the first run stores 1.
    int32_t runs = 0;
    PIActionDescriptor old = nullptr;
    if (registry->Get(kRegistryKey, &old) == kSPNoError && old) {
        desc->GetInteger(old, keyRuns, &runs);
        desc->Free(old);
    }
    PIActionDescriptor d = nullptr;
    if (desc->Make(&d) != kSPNoError) return;
    desc->PutUnitFloat(d, keyAmount, unitPercent, p->amount);
    desc->PutInteger(d, keyRuns, runs + 1);
    // The true asks the host to keep the entry beyond this session, which is what lets the count
    // grow from run to run.
    registry->Register(kRegistryKey, d, true);
    desc->Free(d);
}

// v moved towards full − v by amount percent; 100 gives full − v exactly.
template <typename T>
T invert(T v, int32_t amount, double full) {
    const double x = static_cast<double>(v);
    // For 8 bits, 200 at 50 percent gives 200 + (255 - 400) * 0.5 = 127.5, and the added half
    // below rounds it to 128. At 100 percent the result is already whole and needs no rounding.
    const double r = amount == 100 ? full - x : x + (full - 2 * x) * amount / 100.0;
    // Integer samples are held to 0 .. full before the cast, since an amount above 100 can
    // overshoot: 10 at 200 percent would give 480. Float samples skip this, so values above 1.0
    // turn negative instead of being cut.
    if constexpr (sizeof(T) < 4 || !std::is_floating_point_v<T>) return static_cast<T>(r < 0 ? 0 : r > full ? full : r + 0.5 * (amount != 100));
    return static_cast<T>(r);
}

// Handles the whole filter rectangle as one block, with samples interleaved by plane. Input and
// output share one sample index, which holds because the start call asks for the same rectangle
// and planes on both sides.
void processBlock() {
    FilterRecord* r = gFilterRecord;
    if (!r->inData || !r->outData) return;
    Params* p = lockParams();
    const int32_t amount = p ? p->amount : 100;
    const VRect rect = GetOutRect(r);
    const int planes = r->outHiPlane - r->outLoPlane + 1;
    // With 4 planes of which 3 are layer colours, plane 3 is copied as it is. When the host gives
    // no layer planes, all planes count as colour.
    const int colors = r->outLayerPlanes > 0 ? r->outLayerPlanes : planes;
    for (int32_t y = 0; y < rect.bottom - rect.top; ++y) {
        const uint8_t* in = static_cast<const uint8_t*>(r->inData) + static_cast<size_t>(y) * r->inRowBytes;
        uint8_t* out = static_cast<uint8_t*>(r->outData) + static_cast<size_t>(y) * r->outRowBytes;
        for (int32_t x = 0; x < rect.right - rect.left; ++x)
            for (int c = 0; c < planes; ++c) {
                // In a block of 4 planes, plane 1 of pixel 2 is sample 9. The deeper formats
                // multiply this by their sample size.
                const size_t i = static_cast<size_t>(x) * planes + c;
                const bool color = c < colors;  // transparency passes unchanged
                if (r->depth == 8) {
                    out[i] = color ? invert<uint8_t>(in[i], amount, 255) : in[i];
                } else if (r->depth == 16) {
                    uint16_t v;
                    // The rows are byte pointers, so wider samples go through memcpy, which needs
                    // no alignment.
                    std::memcpy(&v, in + i * 2, 2);
                    if (color) v = invert<uint16_t>(v, amount, 32768);
                    std::memcpy(out + i * 2, &v, 2);
                } else {
                    float v;
                    std::memcpy(&v, in + i * 4, 4);
                    if (color) v = invert<float>(v, amount, 1.0);
                    std::memcpy(out + i * 4, &v, 4);
                }
            }
    }
    if (p) r->handleProcs->unlockProc(r->parameters);
}

const PIPluginProperties kProperties = {kPIPluginPropertiesVersion, kPIKindFilter, "InvertTest", "Tests",
                                        "com.velorix.test.invert", 0};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PIPluginProperties* PluginProperties(void) { return &kProperties; }
// Its maker is not its submenu, so a listing shows which of the two it prints.
extern "C" __attribute__((visibility("default"))) const char* PluginVendor(void) { return "Velorix Test Works"; }

// Entry point for all host calls. The order is about, parameters, prepare, start, continue,
// finish. Exceptions end here as result -1, because none may cross the C boundary into the host.
extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* block, intptr_t*, int16_t* result) {
    gResult = result;
    try {
        // The about call passes an AboutRecord, so it has to be dealt with before the block is
        // taken for a FilterRecord.
        if (selector == filterSelectorAbout) {
            sSPBasic = static_cast<AboutRecord*>(block)->sSPBasic;
            return;
        }
        gFilterRecord = static_cast<FilterRecord*>(block);
        sSPBasic = gFilterRecord->sSPBasic;
        // Has to be set before the rectangles are read or written, as it tells the host that the
        // 32-bit ones are in use.
        if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
        switch (selector) {
        case filterSelectorParameters:
        case filterSelectorPrepare: ensureParams(); break;
        case filterSelectorStart: {
            ensureParams();
            // gResult points at the same word, so this sees a failed allocation in ensureParams().
            if (*result) return;
            if (Params* p = lockParams()) {
                readScript(p);
                gFilterRecord->handleProcs->unlockProc(gFilterRecord->parameters);
            }
            const VRect f = GetFilterRect(gFilterRecord);
            SetInRect(gFilterRecord, f);
            SetOutRect(gFilterRecord, f);
            gFilterRecord->inLoPlane = gFilterRecord->outLoPlane = 0;
            gFilterRecord->inHiPlane = gFilterRecord->outHiPlane = static_cast<int16_t>(gFilterRecord->planes - 1);
            gFilterRecord->inputRate = 1 << 16;
            gFilterRecord->inputPadding = 255;
            break;
        }
        case filterSelectorContinue: {
            processBlock();
            // Empty rectangles tell the host that no further block is wanted; with the old ones
            // left in place it would call continue again.
            const VRect none{0, 0, 0, 0};
            SetInRect(gFilterRecord, none);
            SetOutRect(gFilterRecord, none);
            SetMaskRect(gFilterRecord, none);
            break;
        }
        case filterSelectorFinish: {
            Params* p = lockParams();
            if (!p) {
                *result = filterBadParameters;
                return;
            }
            writeScript(p);
            updateRegistry(p);
            gFilterRecord->handleProcs->unlockProc(gFilterRecord->parameters);
            break;
        }
        default: break;
        }
    } catch (...) {
        *result = -1;
    }
}
