// Handles and buffers: the handle and buffer procedures of the records and their suites;
// large buffers come from the host's sample memory.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "CallbackEdge.h"
#include "SuiteInternal.h"

namespace host {
using namespace suite;

namespace {
Handle hNew(int32_t size) { return S().newHandle(size); }
void hDispose(Handle h) { S().disposeHandle(h); }
int32_t hGetSize(Handle h) { return S().handleSize(h); }
// Declared ahead because the body further down works on the session's handle set and on
// HostHandleRec directly.
OSErr hSetSize(Handle h, int32_t size);
Ptr hLock(Handle h, Boolean);
void hUnlock(Handle h);
void hRecover(int32_t) {}
}  // namespace

// Decides whether this allocation is to fail on purpose. A countdown of 2 lets two calls through,
// fails the third and is left at -1, which means off; so a planned failure strikes once. Every
// call uses up a step, so ask once per allocation.
bool Session::failHandle() {
    if (faults.allHandlesFail) return true;
    if (faults.handleFailAt >= 0) return faults.handleFailAt-- == 0;
    return false;
}
bool Session::failBuffer() {
    if (faults.allBuffersFail) return true;
    if (faults.bufferFailAt >= 0) return faults.bufferFailAt-- == 0;
    return false;
}

// The same countdown, kept per procedure name. The mutex covers the lookup and the decrement
// together, since procedures may run on several threads; with no planned failures the lock is not
// taken.
bool Session::failProc(const char* name) {
    if (faults.failingProcs.empty()) return false;
    static std::mutex m;
    const std::lock_guard<std::mutex> lock(m);
    const auto it = faults.failingProcs.find(name);
    if (it == faults.failingProcs.end() || it->second < 0) return false;
    return it->second-- == 0;
}

// Away from the session's thread, a procedure is refused when its name begins with one of the
// listed prefixes. The match is on leading letters alone: the entry "r" takes in every name
// starting with r, so a new procedure's name decides where it may run.
bool callableHere(const char* proc) {
    const Session* s = Session::current();
    if (!s || s->onItsThread()) return true;
    // The families that reach the session's document, run, descriptors or colour engines.
    static constexpr std::string_view kHostThreadOnly[] = {"ad", "ac", "dr", "r", "w", "cp", "getProperty", "setProperty",
                                                           "colorServices", "flBrowse"};
    const std::string_view name(proc);
    for (std::string_view family : kHostThreadOnly)
        if (name.substr(0, family.size()) == family) return false;
    return true;
}

void injectedAllocation(const char* proc) {
    if (Session* s = Session::current(); s && s->failProc(proc)) throw std::bad_alloc();
}

bool Session::failLock() {
    if (faults.allLocksFail) return true;
    if (faults.lockFailAt >= 0) return faults.lockFailAt-- == 0;
    return false;
}

// The Handle returned is the address of the record's first member, which is what lets the other
// functions cast it back to the record. A negative size is turned down before failHandle, so it
// uses up no countdown step.
Handle Session::newHandle(int32_t size) {
    const std::lock_guard<std::recursive_mutex> l(memoryLock_);
    if (size < 0 || failHandle()) return nullptr;
    auto* rec = new (std::nothrow) HostHandleRec;
    if (!rec) return nullptr;
    // The extra byte gives a handle of size 0 a real block; widening to size_t first keeps the
    // addition from overflowing at the largest int32_t.
    rec->ptr = static_cast<char*>(std::calloc(1, static_cast<size_t>(size) + 1));
    if (!rec->ptr) {
        delete rec;
        return nullptr;
    }
    rec->size = size;
    handles_.insert(rec);
    return &rec->ptr;
}

void Session::disposeHandle(Handle h) {
    const std::lock_guard<std::recursive_mutex> l(memoryLock_);
    auto* rec = reinterpret_cast<HostHandleRec*>(h);
    // The address is looked up before it is dereferenced, so an unknown handle, or one already
    // disposed of, is ignored.
    if (!h || !handles_.count(rec)) return;
    handles_.erase(rec);
    std::free(rec->ptr);
    delete rec;
}

bool Session::isHandle(Handle h) const {
    const std::lock_guard<std::recursive_mutex> l(memoryLock_);
    return h && handles_.count(reinterpret_cast<HostHandleRec*>(h));
}
int32_t Session::handleSize(Handle h) const {
    const std::lock_guard<std::recursive_mutex> l(memoryLock_);
    // isHandle takes the same lock again, which is why the mutex is recursive.
    return isHandle(h) ? reinterpret_cast<HostHandleRec*>(h)->size : 0;
}

Handle Session::handleFromText(const std::string& text) {
    // Checked before the cast below, which would otherwise turn a longer text into a wrong size.
    if (text.size() > 0x7fffffff) return nullptr;
    Handle h = newHandle(static_cast<int32_t>(text.size()));
    if (h) std::memcpy(*h, text.data(), text.size());
    return h;
}
std::string Session::handleText(Handle h) const {
    if (!isHandle(h)) return {};
    return std::string(*h, static_cast<size_t>(handleSize(h)));
}

namespace {
OSErr hSetSize(Handle h, int32_t size) {
    Session& s = S();
    const auto held = SessionAccess::memory(s);
    if (!s.isHandle(h) || size < 0) return nilHandleErr;
    // A resize draws on the same countdown as newHandle.
    if (s.failHandle()) return memFullErr;
    // The block may move, so pointers got earlier from hLock go stale, while the Handle stays good
    // because it points at the record. On failure the old block and size stand.
    char* p = static_cast<char*>(std::realloc(*h, static_cast<size_t>(size) + 1));
    if (!p) return memFullErr;
    const int32_t old = s.handleSize(h);
    // Growing from 10 to 16 clears bytes 10 to 15.
    if (size > old) std::memset(p + old, 0, static_cast<size_t>(size - old));
    *h = p;
    reinterpret_cast<HostHandleRec*>(h)->size = size;
    return noErr;
}
// No lock count is kept for handles, so hUnlock has nothing to undo.
Ptr hLock(Handle h, Boolean) {
    const auto held = SessionAccess::memory(S());
    if (!S().isHandle(h) || S().failLock()) return nullptr;
    return *h;
}
void hUnlock(Handle) {}


// ======================= buffers =======================
OSErr bAllocate(int32_t size, BufferID* id) {
    Session& s = S();
    const auto held = SessionAccess::memory(s);
    if (!id) return paramErr;
    *id = nullptr;
    if (size < 0) return paramErr;
    if (s.failBuffer()) return memFullErr;
    auto* b = new (std::nothrow) BufferRecord;
    if (!b) return memFullErr;
    // A failed allocation becomes an error code here, and the record, not yet in the set, is
    // deleted.
    try {
        b->bytes.assign(static_cast<size_t>(size), 0);
    } catch (...) {
        delete b;
        return memFullErr;
    }
    SessionAccess::records(s).insert(b);
    *id = b;
    return noErr;
}
Ptr bLock(BufferID id, Boolean) {
    const auto held = SessionAccess::memory(S());
    if (!SessionAccess::records(S()).count(id)) return nullptr;
    ++id->locks;
    return reinterpret_cast<Ptr>(id->bytes.data());
}
void bUnlock(BufferID id) {
    const auto held = SessionAccess::memory(S());
    // Surplus unlocks stop at zero.
    if (SessionAccess::records(S()).count(id) && id->locks > 0) --id->locks;
}
void bFree(BufferID id) {
    const auto held = SessionAccess::memory(S());
    // Leaving the set decides whether to delete, so a second free does nothing. Outstanding locks
    // do not hold it back.
    if (!SessionAccess::records(S()).erase(id)) return;
    delete id;
}
// A fixed answer of 1 GiB, not a measurement.
int32_t bSpace() { return 1 << 30; }

Ptr sbNew(uint32_t* requested, uint32_t minimum) {
    Session& s = S();
    const auto held = SessionAccess::memory(s);
    // The larger of the two sizes wins: 100 requested with a minimum of 4096 gives 4096, which is
    // written back on success only.
    uint32_t want = requested ? *requested : minimum;
    if (want < minimum) want = minimum;
    if (s.failBuffer()) return nullptr;
    // Large buffers come from the host's sample memory (kept mappings, 2 MB pages) as they
    // are: the suite promises no contents, and memory given back and taken again keeps its
    // pages instead of being cleared and faulted in once more. Small ones start out zero.
    void* p = nullptr;
    if (want >= kOwnMappingBytes) {
        try {
            p = allocateSamples(want);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    } else {
        // A request for 0 bytes still gets a block of its own, so null means failure.
        p = std::calloc(1, want ? want : 1);
    }
    if (!p) return nullptr;
    if (requested) *requested = want;
    SessionAccess::buffers(s)[p] = want;
    return static_cast<Ptr>(p);
}
void sbDispose(Ptr* buffer) {
    if (!buffer || !*buffer) return;
    const auto held = SessionAccess::memory(S());
    auto& m = SessionAccess::buffers(S());
    auto it = m.find(*buffer);
    if (it != m.end()) {
        // The recorded size picks the matching release, so this threshold must stay the same as
        // the one in sbNew.
        if (it->second >= kOwnMappingBytes) releaseSamples(*buffer, it->second);
        else std::free(*buffer);
        m.erase(it);
    }
    *buffer = nullptr;
}
uint32_t sbGetSize(Ptr buffer) {
    const auto held = SessionAccess::memory(S());
    auto& m = SessionAccess::buffers(S());
    auto it = m.find(buffer);
    return it == m.end() ? 0 : static_cast<uint32_t>(it->second);
}
uint32_t sbGetSpace() { return 1u << 30; }

// Handle suite.
void hsSetLock(Handle h, Boolean lock, Ptr* address, Boolean* oldLock) {
    // The old state is always reported as unlocked, and unlocking gives a null address.
    if (oldLock) *oldLock = false;
    if (address) *address = lock ? hLock(h, true) : nullptr;
}

}  // namespace

// The number after the version matches the count of procedures that follow, here seven; the
// initializers go by position, so their order matters.
HandleProcs suite::gHandleProcs = {kCurrentHandleProcsVersion, 7, HOST_EDGE(hNew), HOST_EDGE(hDispose), HOST_EDGE_SIZE(hGetSize),
                                   HOST_EDGE(hSetSize), HOST_EDGE(hLock), HOST_EDGE(hUnlock), HOST_EDGE(hRecover)};
BufferProcs suite::gBufferProcs = {kCurrentBufferProcsVersion, 5, HOST_EDGE(bAllocate), HOST_EDGE(bLock), HOST_EDGE(bUnlock),
                                   HOST_EDGE(bFree), HOST_EDGE_SIZE(bSpace)};
// These buffers are plain pointers in a map of their own, so they cannot be passed to the BufferID
// procedures above.
PSBufferSuite1 suite::gBufferSuite = {HOST_EDGE(sbNew), HOST_EDGE(sbDispose), HOST_EDGE(sbGetSize), HOST_EDGE(sbGetSpace)};
// Shares its functions with the handle record, so a handle made through one works through the
// other.
PSHandleSuite2 suite::gHandleSuite = {HOST_EDGE(hNew), HOST_EDGE(hDispose), HOST_EDGE(hsSetLock), HOST_EDGE_SIZE(hGetSize),
                                      HOST_EDGE(hSetSize), HOST_EDGE(hRecover)};

}  // namespace host
