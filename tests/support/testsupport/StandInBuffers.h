// A host buffer suite for tests that run plug-in code without the test host: it counts the
// buffers alive (so a test sees what was left behind) and can be told to refuse one.
#pragma once

#include <pluginapi/PluginAPI.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace testsupport {

inline int gLiveBuffers = 0;
// The number of requests still granted before one is refused; -1 never refuses.
inline int gBufferFailAt = -1;

inline Ptr bufferNew(uint32_t* requested, uint32_t) {
    if (gBufferFailAt == 0) {
        gBufferFailAt = -1;
        return nullptr;
    }
    if (gBufferFailAt > 0) --gBufferFailAt;
    void* p = std::malloc(*requested ? *requested : 1);
    if (p) ++gLiveBuffers;
    return static_cast<Ptr>(p);
}
inline void bufferDispose(Ptr* p) {
    if (!p || !*p) return;
    std::free(*p);
    *p = nullptr;
    --gLiveBuffers;
}
inline uint32_t bufferSize(Ptr) { return 0; }
inline uint32_t bufferSpace() { return 1u << 30; }
inline PSBufferSuite1 gBufferSuite{bufferNew, bufferDispose, bufferSize, bufferSpace};

inline SPErr acquire(const char* name, int32_t, const void** suite) {
    if (std::strcmp(name, kPSBufferSuite) == 0) {
        *suite = &gBufferSuite;
        return kSPNoError;
    }
    return kSPSuiteNotFoundError;
}
inline SPErr release(const char*, int32_t) { return kSPNoError; }
// The basic suite to put in sSPBasic: it has the buffer suite and nothing else.
inline SPBasicSuite gBasic{acquire, release, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace testsupport
