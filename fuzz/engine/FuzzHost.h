// What the engine's file readers need of a host when fuzzed: a buffer suite and a fresh
// data block, with the support folders in a private temporary HOME.
#pragma once

#include "PinxoraControler.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace fuzzhost {

inline Ptr bufferNew(uint32_t* requested, uint32_t) { return static_cast<Ptr>(std::malloc(*requested ? *requested : 1)); }
inline void bufferDispose(Ptr* p) {
    if (p && *p) std::free(*p), *p = nullptr;
}
inline uint32_t bufferSize(Ptr) { return 0; }
inline uint32_t bufferSpace() { return 1u << 30; }
inline PSBufferSuite1 gBufferSuite{bufferNew, bufferDispose, bufferSize, bufferSpace};
inline SPErr acquire(const char* name, int32_t, const void** suite) {
    if (std::strcmp(name, kPSBufferSuite) == 0) { *suite = &gBufferSuite; return kSPNoError; }
    return kSPSuiteNotFoundError;
}
inline SPErr release(const char*, int32_t) { return kSPNoError; }
inline SPBasicSuite gBasic{acquire, release, nullptr, nullptr, nullptr, nullptr, nullptr};

struct World {
    std::unique_ptr<PinxoraData> block = std::make_unique<PinxoraData>();
    FilterRecord record{};
    ReadImageDocumentDesc info{};
    PinxoraControler px;
    World() {
        const auto home = std::filesystem::temp_directory_path() / ("pxfuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        gMyData = block.get();
        gFilterRecord = &record;
        record.documentInfo = &info;
        sSPBasic = &gBasic;
        px.colorConverter = [](int16_t, int16_t, int16_t c[4]) -> int16_t {
            for (int k = 0; k < 4; ++k) c[k] = static_cast<int16_t>(c[k] ^ 0x55);  // any answer
            return 0;
        };
    }
    void reset() { std::memset(block.get(), 0, sizeof(PinxoraData)); }
};

inline World& world() {
    static World w;
    return w;
}

}  // namespace fuzzhost
