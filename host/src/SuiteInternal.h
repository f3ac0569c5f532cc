// What the files of the host's suites share: the opaque records plug-ins hold, the session
// the procedures answer for, and the suite tables the basic suite hands out.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "HostInternal.h"

struct PIOpaqueActionDescriptor {
    host::Descriptor d;
};
struct PIOpaqueActionReference {
    host::Reference r;
};
struct ASZByteRun {
    std::string utf8;
    int refs = 1;
};
struct PIOpaqueWriteDescriptor {
    host::Descriptor d;
};
struct PIOpaqueReadDescriptor {
    host::Descriptor d;
    size_t next = 0;
    const host::Value* current = nullptr;
    std::vector<uint32_t> expected;
};

namespace host::suite {

// The current session; aborts when a plug-in calls the host outside one (a host bug).
Session& S();

// Pointers a plug-in holds, under a lock: its worker threads may make, look up and free them.
template <class T>
class LiveSet {
public:
    void insert(T p) {
        const std::lock_guard<std::mutex> l(m_);
        s_.insert(p);
    }
    bool erase(T p) {
        const std::lock_guard<std::mutex> l(m_);
        return s_.erase(p) > 0;
    }
    bool count(T p) const {
        const std::lock_guard<std::mutex> l(m_);
        return s_.count(p) > 0;
    }
    // f(set) under the lock, when p is live; whether it was.
    template <class F>
    bool whileLive(T p, F f) {
        const std::lock_guard<std::mutex> l(m_);
        if (!s_.count(p)) return false;
        f(s_);
        return true;
    }

private:
    mutable std::mutex m_;
    std::set<T> s_;
};

// Live references and strings: every pointer a plug-in hands back is looked up here.
extern LiveSet<PIActionReference> gReferences;
extern LiveSet<ASZString> gStrings;

// MacRoman bytes as UTF-8.
std::string macRomanToUtf8(const unsigned char* p, size_t n);

// Handles and buffers (Handles.cpp).
extern HandleProcs gHandleProcs;
extern BufferProcs gBufferProcs;
extern PSBufferSuite1 gBufferSuite;
extern PSHandleSuite2 gHandleSuite;
// Properties (Properties.cpp).
extern PropertyProcs gPropertyProcs;
extern PSPropertySuite1 gPropertySuite;
// Colour services (ColorServiceProcs.cpp).
OSErr colorServicesProc(ColorServicesInfo* info);
// Descriptors and references (DescriptorSuites.cpp).
extern WriteDescriptorProcs gWriteProcs;
extern ReadDescriptorProcs gReadProcs;
extern PSActionDescriptorProcs gDescriptorSuite;
extern PSActionReferenceProcs gReferenceSuite;
// Actions and history (Actions.cpp).
extern PSActionControlProcs gControlSuite;

}  // namespace host::suite
