#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <pisupport/AutoSuite.h>
#include <pisupport/Globals.h>
#include <common/SupportFiles.h>
#include <common/TellDesigner.h>
#include <toolkit/Foundation.h>

#include "Iterana.h"
#include "IteranaControler.h"

namespace iterana {

RapportRecord* gData = nullptr;
SPErr gRunError = 0;

namespace {
constexpr DescriptorKeyID K(char a, char b, char c, char d) { return PIFourCC(a, b, c, d); }

AutoSuite<PSActionDescriptorProcs> sPSActionDescriptor(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
AutoSuite<PSActionControlProcs> sPSActionControl(kPSActionControlSuite, kPSActionControlSuiteVersion);
AutoSuite<PSActionReferenceProcs> sPSActionReference(kPSActionReferenceSuite, kPSActionReferenceSuiteVersion);
AutoSuite<ASZStringSuite1> sASZString(kASZStringSuite, kASZStringSuiteVersion1);
AutoSuite<PSBufferSuite1> sPSBuffer(kPSBufferSuite, kPSBufferSuiteVersion1);
AutoSuite<PSUIHooksSuite1> sPSUIHooks(kPSUIHooksSuite, kPSUIHooksSuiteVersion1);

// A pattern size as the request's integer: truncated, and bounded so that a stored value
// that does not fit cannot overflow the conversion.
int32_t truncated(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

// A build that stopped part-way: the host takes the whole suspended state back, so the
// document is as it was before OK; the designer learns which step failed.
void tellBuildFailed(const std::string& step, SPErr code) {
    common::tellDesigner("The repeat could not be built.", "The step \"" + step + "\" failed (code " +
                                                               std::to_string(hostResult(code)) +
                                                               "). The document is left as it was.");
}

// The lock on the preview file, held from a hidden play to the read of what it wrote.
int gPreviewLock = -1;

void releaseSuites() {
    sPSActionDescriptor.Unload();
    sPSActionControl.Unload();
    sPSActionReference.Unload();
    sASZString.Unload();
    sPSBuffer.Unload();
    sPSUIHooks.Unload();
    releaseBuilderSuites();
}
}  // namespace

namespace {
// How long a run waits for another to let go of the work folder: that one holds it from its
// hidden play to the read of its motif, seconds at most.
constexpr int kLockWaitMs = 10000;

// The process that holds an exclusive flock on `fd`'s file, from the kernel's list of
// locks; 0 when it cannot be told.
long folderHolder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->".
        std::istringstream words(line);
        std::string number, kind, mode, access, device;
        long pid = 0;
        if (!(words >> number >> kind) || kind != "FLOCK") continue;
        if (words >> mode >> access >> pid >> device && device == id && pid > 0) return pid;
    }
    return 0;
}
}  // namespace

SPErr holdPreviewFile() {
    if (gPreviewLock >= 0) return 0;
    // The work folder itself is locked: no file of its own to leave behind. Without it the
    // play goes on, and a preview file that cannot be written is told.
    const common::URL folder = common::workFolder();
    if (!folder) return 0;
    const int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    // Another run holds it for a moment; one that does not let go is named, not waited on for ever.
    long holder = 0;
    for (int waited = 0;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            gPreviewLock = fd;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {  // a file system without locks: the run goes on as before
            ::close(fd);
            return 0;
        }
        if (waited == 0) {
            holder = folderHolder(fd);
            tk::logMessage("Iterana: the work folder " + *folder + " is held by " +
                           (holder > 0 ? "process " + std::to_string(holder) : std::string("another run")) +
                           "; waiting for it");
        }
        if (waited >= kLockWaitMs) break;
        constexpr int kStepMs = 20;
        ::usleep(kStepMs * 1000);
        waited += kStepMs;
    }
    if (const long now = folderHolder(fd); now > 0) holder = now;
    ::close(fd);
    common::tellDesigner("The work folder is in use.",
                         "Another run of the repeat" + (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
                             " has held " + *folder + " for " + std::to_string(kLockWaitMs / 1000) +
                             " seconds. Let it finish, then run the repeat again. The document is left as it was.");
    return -47;  // the platform's "file busy", as the filter's refusal
}

void releasePreviewFile() {
    if (gPreviewLock < 0) return;
    ::close(gPreviewLock);
    gPreviewLock = -1;
}

SPErr callHidden() {
    RapportRecord& r = *gData;
    // Runs on one home share the preview file: it is this run's from the play to its read.
    if (SPErr busy = holdPreviewFile()) return busy;
    PIActionDescriptor request = nullptr, reply = nullptr;
    SPErr e = sPSActionDescriptor->Make(&request);
    if (!e) e = sPSActionDescriptor->Make(&reply);
    if (!e) e = sPSActionDescriptor->PutInteger(request, K('D', 'l', 'I', 'd'), 1000);
    if (!e) e = sPSActionDescriptor->PutInteger(request, K('N', 'y', 'n', 'y'), truncated(r.patternHeight));
    if (!e) e = sPSActionDescriptor->PutInteger(request, K('N', 'x', 'n', 'x'), truncated(r.patternWidth));
    if (!e) e = sPSActionDescriptor->PutData(request, K('G', 'r', 'i', 'd'), static_cast<int32_t>(kGridBytes), gridSlice(r));
    if (!e) e = sPSActionDescriptor->PutEnumerated(request, K('C', 'm', 'd', ' '), K('T', 'C', 'm', 'd'), K('S', 't', 'r', 'E'));
    DescriptorTypeID event = 0;
    if (!e) e = sPSActionControl->StringIDToTypeID(kHiddenEventID, &event);
    if (!e) {
        // Play hands back a new descriptor in the slot: the one made for it goes first.
        sPSActionDescriptor->Free(reply);
        reply = nullptr;
        e = sPSActionControl->Play(&reply, event, request, static_cast<PIDialogPlayOptions>(2));
    }
    if (!e && reply) {
        // A key the reply lacks keeps the field's value; memory the host could not give ends
        // the call, since the motif's bounds would be half old and half new.
        auto got = [&](SPErr g) {
            if (g == kSPOutOfMemoryError && !e) e = g;
            return g == kSPNoError;
        };
        int32_t v = 0;
        if (got(sPSActionDescriptor->GetInteger(reply, K('S', 'e', 'L', 'f'), &v))) r.motifLeft = v;
        if (got(sPSActionDescriptor->GetInteger(reply, K('S', 'e', 'R', 't'), &v))) r.motifRight = v;
        if (got(sPSActionDescriptor->GetInteger(reply, K('S', 'e', 'B', 't'), &v))) r.motifBottom = v;
        if (got(sPSActionDescriptor->GetInteger(reply, K('S', 'e', 'T', 'p'), &v))) r.motifTop = v;
        double f = 0;
        if (got(sPSActionDescriptor->GetFloat(reply, K('R', 's', 'l', 't'), &f))) r.resolution = f;
        Boolean b = false;
        if (got(sPSActionDescriptor->GetBoolean(reply, K('I', 's', 'S', 'e'), &b))) r.hasSelection = b ? 1 : 0;
        // The echo only when it fits its block.
        int32_t n = 0;
        if (got(sPSActionDescriptor->GetDataLength(reply, K('L', 'a', 'R', 'e'), &n)) && n == int32_t(sizeof r.echoBlock))
            got(sPSActionDescriptor->GetData(reply, K('L', 'a', 'R', 'e'), r.echoBlock));
        r.motifWidth = static_cast<double>(r.motifRight) - static_cast<double>(r.motifLeft);
        r.motifHeight = static_cast<double>(r.motifBottom) - static_cast<double>(r.motifTop);
    }
    if (request) sPSActionDescriptor->Free(request);
    if (reply) sPSActionDescriptor->Free(reply);
    return e;
}

int16_t DoUi() {
    int16_t code = 0;
    if (initializeCocoaIterana() == 0) code = static_cast<int16_t>(orderWindowFrontIterana());
    releaseIteranaControler();
    sPSUIHooks.Unload();
    return code;
}

namespace {
// Set once the history state's callback runs: a failure before it is the entry's to tell.
bool gCallbackRan = false;

// A run that memory ends before its window: the host gets the code, the designer an alert.
SPErr endedBeforeWindow(SPErr e) {
    if (e == kSPOutOfMemoryError)
        common::tellDesigner("Not enough memory to open the repeat.",
                             "The host could not give the memory it needs (code " + std::to_string(hostResult(e)) +
                                 "). The document is left as it was.");
    return e;
}
}  // namespace

SPErr DoTheShit(void*) {
    gCallbackRan = true;
    bool uiStarted = false;
    try {
        // No motif: nothing may be built from stale values.
        if (SPErr e = callHidden()) return endedBeforeWindow(e);
        if (gData->motifWidth <= 0 || gData->motifHeight <= 0) return errAEEventFailed;
        uiStarted = true;
        const int16_t code = DoUi();
        releasePreviewFile();
        if (gRunError) return endedBeforeWindow(gRunError);  // the window's initialiser refused
        if (code != 1) return userCanceledErr;
        std::string step;
        const SPErr e = DoRep(&step);
        if (e && !step.empty()) tellBuildFailed(step, e);  // a refusal before the build has told its own
        return e;
    } catch (uint32_t e) {
        return static_cast<SPErr>(e);
    } catch (const std::bad_alloc&) {
        return uiStarted ? kSPOutOfMemoryError : endedBeforeWindow(kSPOutOfMemoryError);
    } catch (...) {
        return kSPBadParameterError;
    }
}

SPErr AutoPluginMain(const char* caller, const char* selector, void* message) {
    SPErr result = 0;
    Ptr block = nullptr;
    try {
        auto* msg = static_cast<PSActionsPlugInMessage*>(message);
        sSPBasic = msg ? msg->d.basic : nullptr;
        if (!sSPBasic) return hostResult(kSPBadParameterError);
        if (sSPBasic->IsEqual(caller, kSPInterfaceCaller) && sSPBasic->IsEqual(selector, kSPInterfaceAboutSelector)) return 0;
        if (!sSPBasic->IsEqual(caller, kPSPhotoshopCaller) || !sSPBasic->IsEqual(selector, kPSDoIt)) return 0;
        uint32_t size = sizeof(RapportRecord);
        block = sPSBuffer->New(&size, sizeof(RapportRecord));
        if (!block) {
            endedBeforeWindow(kSPOutOfMemoryError);
            releaseSuites();
            return kSPOutOfMemoryError;
        }
        std::memset(block, 0, sizeof(RapportRecord));
        gData = reinterpret_cast<RapportRecord*>(block);
        gRunError = 0;
        gCallbackRan = false;
        PIActionReference ref = nullptr;
        sPSActionReference->Make(&ref);
        static const unsigned char kHistory[] = "\x07" "Iterana";
        ASZString name = nullptr;
        sASZString->MakeFromPascalString(kHistory, kHistory[0], &name);
        if (ref) sPSActionReference->PutEnumerated(ref, classDocument, typeOrdinal, enumTarget);
        result = sPSActionControl->SuspendHistory(ref, DoTheShit, nullptr, name);
        if (!gCallbackRan) endedBeforeWindow(result);  // the host could not open the history state
        if (name) sASZString->Release(name);
        if (ref) sPSActionReference->Free(ref);
    } catch (...) {
        if (result == 0) result = kSPBadParameterError;  // a suite the host lacks, among others
    }
    try {
        if (block) sPSBuffer->Dispose(&block);
    } catch (...) {
    }
    gData = nullptr;
    releasePreviewFile();
    releaseSuites();
    return hostResult(result);
}

SPErr hostResult(SPErr e) {
    if (e == kSPOutOfMemoryError) return memFullErr;
    if (e >= -32768 && e <= 32767) return e;
    return -1;
}

}  // namespace iterana
