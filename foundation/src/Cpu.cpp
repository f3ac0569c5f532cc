/*
 * Keeps the processor's AVX2 answer in a once-initialised static; other architectures get false.
 */
#include "foundation/Cpu.h"

namespace fdn {

bool hasAvx2() {
#if defined(__x86_64__)
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
#else
    return false;
#endif
}

}  // namespace fdn
