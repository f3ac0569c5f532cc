// What the engine's file readers need of a host when fuzzed: a buffer suite and a fresh
// data block, with the support folders in a private temporary HOME.
#pragma once

#include "PinxoraControler.h"

#include <testsupport/FreshHome.h>
#include <testsupport/StandInBuffers.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace fuzzhost {

using testsupport::gBasic;

struct World {
    testsupport::FreshHome home{"pxfuzz"};
    std::unique_ptr<PinxoraData> block = std::make_unique<PinxoraData>();
    FilterRecord record{};
    ReadImageDocumentDesc info{};
    PinxoraControler px;
    World() {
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
